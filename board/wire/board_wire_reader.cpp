// Reassembly of envelopes from a stream read in arbitrary pieces. The buffer holds one largest
// envelope; consumed bytes are moved out of the way lazily, only when the caller needs room.

#include "board_wire.h"

#include <cstring>
#include <new>

struct BoardWireReader {
    uint8_t buffer[BOARD_WIRE_MAX_ENVELOPE];
    size_t start = 0; // first unconsumed byte
    size_t end = 0;   // one past the last received byte
    BoardWireParseResult broken = BoardWireParseOk;
};

namespace {

void compact(BoardWireReader* reader) {
    if (reader->start == 0) {
        return;
    }
    std::memmove(reader->buffer, reader->buffer + reader->start, reader->end - reader->start);
    reader->end -= reader->start;
    reader->start = 0;
}

} // namespace

extern "C" {

BoardWireReader* board_wire_reader_alloc(void) {
    return new BoardWireReader();
}

void board_wire_reader_free(BoardWireReader* reader) {
    delete reader;
}

uint8_t* board_wire_reader_buffer(BoardWireReader* reader, size_t* space) {
    compact(reader);
    *space = sizeof(reader->buffer) - reader->end;
    return reader->buffer + reader->end;
}

void board_wire_reader_commit(BoardWireReader* reader, size_t count) {
    const size_t room = sizeof(reader->buffer) - reader->end;
    reader->end += count < room ? count : room;
}

size_t board_wire_reader_feed(BoardWireReader* reader, const uint8_t* data, size_t size) {
    size_t space = 0;
    uint8_t* to = board_wire_reader_buffer(reader, &space);
    const size_t taken = size < space ? size : space;
    if (taken != 0) {
        std::memcpy(to, data, taken);
    }
    board_wire_reader_commit(reader, taken);
    return taken;
}

BoardWireParseResult board_wire_reader_next(BoardWireReader* reader, BoardWireEnvelope* envelope) {
    if (reader->broken != BoardWireParseOk) {
        return reader->broken;
    }
    size_t consumed = 0;
    const BoardWireParseResult result =
        board_wire_parse(reader->buffer + reader->start, reader->end - reader->start, envelope, &consumed);
    if (result == BoardWireParseOk) {
        reader->start += consumed;
    } else if (result != BoardWireParseIncomplete) {
        reader->broken = result;
    }
    return result;
}

void board_wire_reader_reset(BoardWireReader* reader) {
    reader->start = 0;
    reader->end = 0;
    reader->broken = BoardWireParseOk;
}

} // extern "C"
