#pragma once

// Inside the toolbox and its tests only: a VexoString owned for the length of a scope.

#include <core/string.h>

#include <string>

namespace toolbox {

class Text {
public:
    explicit Text(const char* text = "")
        : string_(vexo_string_alloc_set_str(text)) {}
    ~Text() { vexo_string_free(string_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    VexoString* get() const { return string_; }
    VexoString* operator*() const { return string_; }
    const char* c_str() const { return vexo_string_get_cstr(string_); }
    std::string str() const { return c_str(); }

private:
    VexoString* string_;
};

} // namespace toolbox
