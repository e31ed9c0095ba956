#pragma once

/*
 * For stream implementations: the table of operations. An implementation embeds Stream as its
 * first member and points it at its own table, so a Stream* is also a pointer to the
 * implementation. Users of streams include stream.h only.
 */

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

#ifdef __cplusplus
}
#endif
