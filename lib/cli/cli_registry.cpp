/*
 * Keeps commands in a name-sorted vector behind a mutex and hands out copies of them, so a caller
 * holds no pointer into the vector while it runs one. An exclusive command carries a semaphore
 * that its running instance holds. Acquire and release count the users of that semaphore, which
 * lets a command be replaced or deleted while it runs: the semaphore then lives until the last
 * release. Each successful acquire needs one release. The listing functions take no lock
 * themselves, so their caller holds the registry lock around them.
 */
#include "cli.h"
#include "cli_private.h"

#include <core/check.h>
#include <core/mutex.h>
#include <core/semaphore.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct CliRegistryCommands {
    struct Entry {
        std::string name;
        CliRegistryCommand command;
    };
    // Sorted by name: lookups bisect, and listings come out in a stable order.
    std::vector<Entry> entries;
};

struct CliRegistry {
    VexoMutex* mutex;
    CliRegistryCommands commands;
    // Run semaphores in use by running instances. A semaphore whose command was replaced or
    // deleted is "retired": it is freed by the last instance that releases it, not by the
    // registry, so an instance never gives back a semaphore that is gone.
    struct Gate {
        // Acquires not yet released, which includes an instance that was then refused the
        // semaphore. A gate is erased when this falls to 0, so a gate that exists means the
        // semaphore is in use.
        size_t users = 0;
        bool retired = false;
    };
    // Keyed by semaphore and not by name, because a replaced command keeps its name but gets a new
    // semaphore.
    std::map<VexoSemaphore*, Gate> gates;
};

namespace {

using Entry = CliRegistryCommands::Entry;

class Locked {
public:
    explicit Locked(CliRegistry* registry) : registry_(registry) { cli_registry_lock(registry_); }
    ~Locked() { cli_registry_unlock(registry_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CliRegistry* registry_;
};

// Call with the lock held; the iterator is good only until the vector changes. The bisection stops
// at the first name not less than the one sought: "dg" among "date" and "help" lands on "help",
// hence the comparison afterwards.
std::vector<Entry>::iterator find(CliRegistry* registry, const std::string& name) {
    auto& entries = registry->commands.entries;
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const Entry& entry, const std::string& key) { return entry.name < key; });
    return it != entries.end() && it->name == name ? it : entries.end();
}

// Under the lock.
void retire_semaphore(CliRegistry* registry, VexoSemaphore* semaphore) {
    if(semaphore == nullptr) return;
    auto gate = registry->gates.find(semaphore);
    if(gate == registry->gates.end()) {
        vexo_semaphore_free(semaphore);
    } else {
        gate->second.retired = true;
    }
}

} // namespace

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    auto* registry = new CliRegistry();
    // Recursive, because cli_registry_command_acquire calls cli_registry_get_command with the lock
    // already held.
    registry->mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
    return registry;
}

// Frees the entries' semaphores without looking at the gates, so acquired commands must have been
// released before.
void cli_registry_free(CliRegistry* registry) {
    vexo_check(registry != nullptr);
    cli_registry_lock(registry);
    for(Entry& entry : registry->commands.entries) {
        if(entry.command.run_semaphore != nullptr) vexo_semaphore_free(entry.command.run_semaphore);
    }
    registry->commands.entries.clear();
    cli_registry_unlock(registry);
    vexo_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    vexo_check(registry != nullptr);
    vexo_check(name != nullptr);
    vexo_check(callback != nullptr);
    // The shell takes the name up to the first space of the line, so a name with a space could
    // never be called.
    vexo_check(std::strchr(name, ' ') == nullptr);
    vexo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    CliRegistryCommand command = {
        .context = context,
        .execute_callback = callback,
        .flags = flags,
        .stack_depth = stack_size,
        .run_semaphore = (flags & CliCommandFlagExclusive) ? vexo_semaphore_alloc(1, 1) : nullptr,
    };

    Locked locked(registry);
    auto it = find(registry, name);
    if(it != registry->commands.entries.end()) {
        // An instance still running keeps its copy and the old semaphore. The new command has a
        // semaphore of its own, so it can start beside that instance.
        retire_semaphore(registry, it->command.run_semaphore);
        it->command = command;
        return;
    }
    auto& entries = registry->commands.entries;
    // For an absent name find returns the end, not the place to insert, so the position is
    // searched again.
    auto at = std::lower_bound(entries.begin(), entries.end(), std::string(name),
                               [](const Entry& entry, const std::string& key) { return entry.name < key; });
    entries.insert(at, Entry{name, command});
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    vexo_check(registry != nullptr);
    vexo_check(name != nullptr);
    VexoString* key = vexo_string_alloc_set_str(name);
    // Trimming goes first, or the outer blanks would turn into underscores: " my cmd " becomes
    // "my_cmd". Deleting a name that is not there does nothing.
    vexo_string_trim(key, " \n\r\t");
    vexo_string_replace_all_str(key, " ", "_");
    const std::string text = vexo_string_get_cstr(key);
    vexo_string_free(key);

    Locked locked(registry);
    auto it = find(registry, text);
    if(it != registry->commands.entries.end()) {
        retire_semaphore(registry, it->command.run_semaphore);
        registry->commands.entries.erase(it);
    }
}

bool cli_registry_get_command(CliRegistry* registry, const VexoString* name, CliRegistryCommand* result) {
    vexo_check(registry != nullptr);
    vexo_check(name != nullptr);
    vexo_check(result != nullptr);
    Locked locked(registry);
    auto it = find(registry, vexo_string_get_cstr(name));
    if(it == registry->commands.entries.end()) return false;
    *result = it->command;
    return true;
}

bool cli_registry_command_acquire(CliRegistry* registry, const VexoString* name, CliRegistryCommand* result) {
    // Held over both lookup and count: a delete between them would find no gate and free the
    // semaphore just copied.
    Locked locked(registry);
    if(!cli_registry_get_command(registry, name, result)) return false;
    if(result->run_semaphore != nullptr) registry->gates[result->run_semaphore].users++;
    return true;
}

void cli_registry_command_release(CliRegistry* registry, const CliRegistryCommand* command) {
    vexo_check(registry != nullptr);
    vexo_check(command != nullptr);
    if(command->run_semaphore == nullptr) return;
    Locked locked(registry);
    auto gate = registry->gates.find(command->run_semaphore);
    vexo_check(gate != registry->gates.end() && gate->second.users > 0);
    if(--gate->second.users == 0) {
        // Read before the erase, which invalidates the iterator. The caller must have given the
        // semaphore back by now, since it may be freed here.
        const bool retired = gate->second.retired;
        registry->gates.erase(gate);
        if(retired) vexo_semaphore_free(command->run_semaphore);
    }
}

void cli_registry_lock(CliRegistry* registry) {
    vexo_check(registry != nullptr);
    vexo_check(vexo_mutex_acquire(registry->mutex, VexoWaitForever) == VexoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    vexo_check(registry != nullptr);
    vexo_check(vexo_mutex_release(registry->mutex) == VexoStatusOk);
}

CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    vexo_check(registry != nullptr);
    return &registry->commands;
}

size_t cli_registry_commands_count(const CliRegistryCommands* commands) {
    vexo_check(commands != nullptr);
    return commands->entries.size();
}

// The pointer leads into the entry itself, so it holds only while the registry stays locked or
// unchanged.
const char* cli_registry_commands_get_name(const CliRegistryCommands* commands, size_t index) {
    vexo_check(commands != nullptr);
    vexo_check(index < commands->entries.size());
    return commands->entries[index].name.c_str();
}

} // extern "C"
