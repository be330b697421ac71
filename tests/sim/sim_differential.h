// Holds the simulated file server to a real directory: the same seeded sequence of calls
// (exclusive and plain creates, truncating opens, opens that refuse a link, reads and
// writes at offsets, deletes, renames over names, links, looks and listings) is made
// against both, and every answer must agree: the result, the errno, the bytes read, a
// look's kind, size and link count, which names are one file, and the names listed.
#pragma once

#include <cstdint>

// 0 when every seed's sequence agreed; prints the first disagreement of each seed.
int RunDifferential(uint64_t first, uint64_t last);
