#pragma once

// Owns a VexoString for the length of a test.

#include <core/string.h>

#include <string>

class Text {
public:
    explicit Text(const char* text = "")
        : string_(vexo_string_alloc_set_str(text)) {}
    ~Text() { vexo_string_free(string_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    VexoString* operator*() const { return string_; }
    std::string str() const { return vexo_string_get_cstr(string_); }

private:
    VexoString* string_;
};
