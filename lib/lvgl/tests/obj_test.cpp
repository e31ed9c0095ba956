/*
 * Tests the object core: class construction and destruction, class checks, default sizes, child
 * order, flags and states, and event delivery. Small classes and callbacks append text to a log as
 * the toolkit calls them, and each test compares that log with the expected sequence. Class
 * callbacks write to the shared g_log and number objects from g_next_id, which the fixture resets
 * before each test, while event tests mostly pass their own EventLog as user data. Object ids
 * follow creation order, so reordering the creation calls in a test changes the strings it must
 * expect.
 */
#include "lv_test_fixture.h"

#include <string>
#include <vector>

namespace {

/* Calls into the classes below, in order. */
std::vector<std::string> g_log;

// The toolkit's object must stay the first member: the callbacks get an lv_obj_t* and cast it to
// Base*, which only works while both share one address.
struct Base {
    lv_obj_t obj;
    int base_field;
};

// Nests Base first for the same reason, so one pointer serves as lv_obj_t*, Base* and Derived*.
struct Derived {
    Base base;
    int derived_field;
};

// Declared ahead because the class tables below need the callbacks' addresses, while the
// constructors in turn compare against the tables.
void base_ctor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void base_dtor(const lv_obj_class_t*, lv_obj_t* obj);
void derived_ctor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void derived_dtor(const lv_obj_class_t*, lv_obj_t* obj);

const lv_obj_class_t base_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = base_ctor,
    .destructor_cb = base_dtor,
    .name = "base",
    .width_def = LV_PCT(100),
    .height_def = 20,
    .instance_size = sizeof(Base),
};

// Sets no width_def, so the width has to come from base_class.
// DefaultSizeComesFromTheNearestClassThatSetsIt relies on that gap.
const lv_obj_class_t derived_class = {
    .base_class = &base_class,
    .constructor_cb = derived_ctor,
    .destructor_cb = derived_dtor,
    .name = "derived",
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Derived),
};

// Valid only for objects of base_class or derived_class, since a plain object has no base_field
// behind it. The destructors can still call it because the instance's memory outlives them.
std::string tag(lv_obj_t* obj) { return std::to_string(reinterpret_cast<Base*>(obj)->base_field); }

int g_next_id = 0;

void base_ctor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    /* While the base part is built, the object is only a base. */
    EXPECT_EQ(obj->class_p, &base_class);
    // Pre-increment makes the first object of a test number 1. Derived objects take their number
    // here too, so each object uses up exactly one.
    reinterpret_cast<Base*>(obj)->base_field = ++g_next_id;
    // class_p names the class being created, whereas obj->class_p is the class whose constructor
    // is running. A derived object therefore logs "base ctor for derived" here.
    g_log.push_back(std::string("base ctor for ") + class_p->name);
}
void base_dtor(const lv_obj_class_t*, lv_obj_t* obj) { g_log.push_back("base dtor " + tag(obj)); }
void derived_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    EXPECT_EQ(obj->class_p, &derived_class);
    reinterpret_cast<Derived*>(obj)->derived_field = 7;
    g_log.push_back("derived ctor");
}
void derived_dtor(const lv_obj_class_t*, lv_obj_t* obj) { g_log.push_back("derived dtor " + tag(obj)); }

// Creation takes two steps, and the constructors' log entries are complete only after the second,
// so tests should use the object only once this returns.
lv_obj_t* make(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

class ObjTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        g_log.clear();
        // Restarting the count keeps tags such as "base dtor 1" independent of the tests that ran
        // earlier.
        g_next_id = 0;
    }
};

TEST_F(ObjTest, ConstructorsRunFromTheBaseDownAndDestructorsBackUp) {
    lv_obj_t* obj = make(&derived_class, screen);
    EXPECT_EQ(g_log, (std::vector<std::string>{"base ctor for derived", "derived ctor"}));
    EXPECT_EQ(lv_obj_get_class(obj), &derived_class);
    EXPECT_EQ(reinterpret_cast<Derived*>(obj)->derived_field, 7);
    g_log.clear();
    lv_obj_delete(obj);
    EXPECT_EQ(g_log, (std::vector<std::string>{"derived dtor 1", "base dtor 1"}));
}

TEST_F(ObjTest, ClassChecksFollowTheChain) {
    lv_obj_t* base = make(&base_class, screen);
    lv_obj_t* derived = make(&derived_class, screen);
    lv_obj_t* plain = lv_obj_create(screen);
    // `has` accepts any ancestor in the class chain, while `is` demands the object's own class: a
    // derived object has base_class but is not of that type.
    const struct {
        lv_obj_t* obj;
        const lv_obj_class_t* cls;
        bool has;
        bool is;
    } cases[] = {
        {derived, &derived_class, true, true}, {derived, &base_class, true, false},
        {derived, &lv_obj_class, true, false}, {base, &derived_class, false, false},
        {base, &base_class, true, true},       {plain, &base_class, false, false},
        {plain, &lv_obj_class, true, true},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(lv_obj_has_class(c.obj, c.cls), c.has) << lv_obj_get_class(c.obj)->name << " / " << c.cls->name;
        EXPECT_EQ(lv_obj_check_type(c.obj, c.cls), c.is) << lv_obj_get_class(c.obj)->name << " / " << c.cls->name;
    }
}

// Records the target's address during the delete event. The vector arrives as user data and must
// outlive the objects.
void count_delete(lv_event_t* e) {
    auto* n = static_cast<std::vector<lv_obj_t*>*>(lv_event_get_user_data(e));
    n->push_back(lv_event_get_target_obj(e));
}

TEST_F(ObjTest, DeletingAParentRunsEveryDescendantsDestructorOnce) {
    /* parent(1) -> a(2) -> a1(3), a2(4); parent -> plain -> b(5) -> b1(6) */
    lv_obj_t* parent = make(&derived_class, screen);
    lv_obj_t* a = make(&derived_class, parent);
    make(&base_class, a);
    make(&derived_class, a);
    lv_obj_t* plain = lv_obj_create(parent);
    lv_obj_t* b = make(&base_class, plain);
    make(&derived_class, b);
    std::vector<lv_obj_t*> deleted;
    // The pointers are gathered before the deletion, as the tree can't be walked for them
    // afterwards.
    std::vector<lv_obj_t*> all = {parent, a, lv_obj_get_child(a, 0), lv_obj_get_child(a, 1), plain, b,
                                  lv_obj_get_child(b, 0)};
    for(lv_obj_t* o : all) lv_obj_add_event_cb(o, count_delete, LV_EVENT_DELETE, &deleted);

    g_log.clear();
    lv_obj_delete(parent);

    /* Children before their parent; each object's classes from its own up. */
    const std::vector<std::string> want = {"base dtor 3",    "derived dtor 4", "base dtor 4", "derived dtor 2",
                                           "base dtor 2",    "derived dtor 6", "base dtor 6", "base dtor 5",
                                           "derived dtor 1", "base dtor 1"};
    // Four derived objects log two lines each and two base objects one, giving ten. The plain
    // object logs nothing but is still counted among the seven delete events.
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(deleted.size(), all.size());
    // These pointers are stale by now, so the test only passes them to the validity check and
    // never reads through them.
    for(lv_obj_t* o : all) EXPECT_FALSE(lv_obj_is_valid(o));
    EXPECT_EQ(lv_obj_get_child_count(screen), 0u);
}

TEST_F(ObjTest, DefaultSizeComesFromTheNearestClassThatSetsIt) {
    lv_obj_t* derived = make(&derived_class, screen);
    lv_obj_t* plain = lv_obj_create(screen);
    // Sizes are worked out lazily, so the layout has to be brought up to date before they are
    // read.
    lv_obj_update_layout(screen);
    EXPECT_EQ(lv_obj_get_width(derived), 160);  /* base class: 100 % */
    EXPECT_EQ(lv_obj_get_height(derived), 0);   /* own class: content, and it has none */
    EXPECT_EQ(lv_obj_get_width(plain), LV_DPI_DEF);
}

TEST_F(ObjTest, ChildOrderAndIndices) {
    lv_obj_t* c[4];
    for(auto& o : c) o = lv_obj_create(screen);
    EXPECT_EQ(lv_obj_get_child_count(screen), 4u);
    EXPECT_EQ(lv_obj_get_child(screen, 0), c[0]);
    // Negative indices count from the end: with four children, -1 is the last, -4 the first and -5
    // out of range.
    EXPECT_EQ(lv_obj_get_child(screen, -1), c[3]);
    EXPECT_EQ(lv_obj_get_child(screen, 4), nullptr);
    EXPECT_EQ(lv_obj_get_child(screen, -5), nullptr);
    EXPECT_EQ(lv_obj_get_index(c[2]), 2);
    // A screen has no parent to be indexed in, hence -1.
    EXPECT_EQ(lv_obj_get_index(screen), -1);

    // From c0 c1 c2 c3, the three moves give c3 c0 c1 c2, then c3 c1 c2 c0, then c1 c3 c2 c0.
    lv_obj_move_to_index(c[3], 0);
    lv_obj_move_foreground(c[0]);
    lv_obj_move_background(c[1]);
    const lv_obj_t* order[] = {c[1], c[3], c[2], c[0]};
    for(int32_t i = 0; i < 4; i++) EXPECT_EQ(lv_obj_get_child(screen, i), order[i]) << i;

    lv_obj_t* other = lv_obj_create(screen);
    lv_obj_set_parent(c[2], other);
    EXPECT_EQ(lv_obj_get_parent(c[2]), other);
    // Adding `other` made five children, and moving c2 under it leaves four.
    EXPECT_EQ(lv_obj_get_child_count(screen), 4u);
    EXPECT_EQ(lv_obj_get_screen(c[2]), screen);
    lv_obj_clean(screen);
    EXPECT_EQ(lv_obj_get_child_count(screen), 0u);
}

TEST_F(ObjTest, UserDataFlagsAndStates) {
    lv_obj_t* obj = lv_obj_create(screen);
    int data = 0;
    lv_obj_set_user_data(obj, &data);
    EXPECT_EQ(lv_obj_get_user_data(obj), &data);

    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_FLOATING);
    // FLOATING is gone but HIDDEN remains: lv_obj_has_flag needs every given bit,
    // lv_obj_has_flag_any just one.
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    EXPECT_TRUE(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    lv_obj_update_flag(obj, LV_OBJ_FLAG_HIDDEN, false);
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));

    EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_DEFAULT);
    lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
    EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_FOCUSED));
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_EDITED);
    lv_obj_set_state(obj, LV_STATE_DISABLED, true);
    // Setting DISABLED adds to the state, so EDITED from before must still be there.
    EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_DISABLED | LV_STATE_EDITED));
}

struct EventLog {
    std::vector<std::string> entries;
};

// Writes "code@index", where the index is that of the object whose callback is running, not of the
// one the event was sent to.
void log_event(lv_event_t* e) {
    auto* log = static_cast<EventLog*>(lv_event_get_user_data(e));
    log->entries.push_back(std::to_string(lv_event_get_code(e)) + "@" +
                           std::to_string(lv_obj_get_index(lv_event_get_current_target_obj(e))));
}

// Removes itself while the callbacks are being run, which must not make the next one in the list
// be skipped.
void log_and_remove(lv_event_t* e) {
    log_event(e);
    lv_obj_remove_event_cb(lv_event_get_current_target_obj(e), log_and_remove);
}

TEST_F(ObjTest, EventCallbacksFilterRunInOrderAndMayRemoveThemselves) {
    lv_obj_t* obj = lv_obj_create(screen);
    EventLog log;
    lv_obj_add_event_cb(obj, log_and_remove, LV_EVENT_VALUE_CHANGED, &log);
    lv_obj_add_event_cb(obj, log_event, LV_EVENT_ALL, &log);
    lv_obj_add_event_cb(obj, log_event, LV_EVENT_SCROLL, &log);
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    const std::string v = std::to_string(LV_EVENT_VALUE_CHANGED) + "@0";
    // The first send reaches the self-removing callback and the LV_EVENT_ALL one, the second only
    // the latter: three entries. The scroll callback stays silent but still counts as one of the
    // two left.
    EXPECT_EQ(log.entries, (std::vector<std::string>{v, v, v}));
    EXPECT_EQ(lv_obj_get_event_count(obj), 2u);
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(obj, log_event, &log), 2u);
    EXPECT_EQ(lv_obj_get_event_count(obj), 0u);
}

TEST_F(ObjTest, EventsBubbleToParentsThatAskForThem) {
    lv_obj_t* parent = lv_obj_create(screen);
    lv_obj_t* child = lv_obj_create(parent);
    EventLog log;
    lv_obj_add_event_cb(parent, log_event, LV_EVENT_VALUE_CHANGED, &log);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_TRUE(log.entries.empty());
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(log.entries.size(), 1u);
}

void delete_target(lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); }

TEST_F(ObjTest, AnObjectMayDeleteItselfFromItsEventCallback) {
    lv_obj_t* obj = make(&derived_class, screen);
    EventLog log;
    lv_obj_add_event_cb(obj, delete_target, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(obj, log_event, LV_EVENT_VALUE_CHANGED, &log);
    // The invalid result tells the sender that the object is gone. The callback registered after
    // the deleting one must not run.
    EXPECT_EQ(lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(lv_obj_get_child_count(screen), 0u);
}

void log_class_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // Lets the parent class handle the event first and stops on any other result, as the object
    // may no longer exist.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_log.push_back("class");
}

// Adds no instance fields, so objects of this class must not be cast to Base or given to tag().
const lv_obj_class_t evented_class = {
    .base_class = &lv_obj_class,
    .event_cb = log_class_event,
    .name = "evented",
};

void log_user_event(lv_event_t*) { g_log.push_back("user"); }
void log_pre_event(lv_event_t*) { g_log.push_back("pre"); }

TEST_F(ObjTest, TheClassHandlesEventsBeforeUserCallbacks) {
    lv_obj_t* obj = make(&evented_class, screen);
    lv_obj_add_event_cb(obj, log_user_event, LV_EVENT_VALUE_CHANGED, nullptr);
    // Registered last yet expected first, because the preprocess bit puts it ahead of the class
    // handler. Or-ing the codes yields an integer in C++, hence the cast.
    lv_obj_add_event_cb(obj, log_pre_event,
                        static_cast<lv_event_code_t>(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS), nullptr);
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"pre", "class", "user"}));
}

TEST_F(ObjTest, ParentsHearAboutChildren) {
    EventLog log;
    lv_obj_add_event_cb(screen, log_event, LV_EVENT_CHILD_CREATED, &log);
    lv_obj_add_event_cb(screen, log_event, LV_EVENT_CHILD_DELETED, &log);
    lv_obj_t* child = lv_obj_create(screen);
    lv_obj_delete(child);
    // The callbacks sit on the screen, whose index is -1, so both entries end in "@-1" whichever
    // child caused them.
    EXPECT_EQ(log.entries, (std::vector<std::string>{std::to_string(LV_EVENT_CHILD_CREATED) + "@-1",
                                                     std::to_string(LV_EVENT_CHILD_DELETED) + "@-1"}));
}

}  // namespace
