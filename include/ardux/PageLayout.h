// How the lines of a page are grouped into blocks and paragraphs, and in
// which order they are read. Every result format gets its structure from
// here, so a better layout analysis replaces this one function.
#ifndef ARDUX_PAGE_LAYOUT_H
#define ARDUX_PAGE_LAYOUT_H

#include <vector>

#include "ardux/PageResult.h"
#include "ardux/ReadingOrder.h"

// Groups lines into columns: lines whose horizontal extents overlap (through
// a chain of other lines) form one column, and a column is one block with one
// paragraph. Lines run top to bottom within a block; blocks are read column
// by column from the left, so a page whose lines do not form columns is one
// block. Empty lines are dropped. Never throws but for memory.
std::vector<PageBlock> groupLinesIntoBlocks(std::vector<PageLine> lines);

// The blocks of a page from its reading order. regionLines[i] holds the words
// of region i (as arrangeReadingOrder numbers them), boxes in the frame the
// regions' corners are in. Each reading line joins its regions' words in
// reading order; each reading block is one paragraph; paragraphs that follow
// each other and overlap across the reading direction (one above the other
// in a column) form one block, so every column is a block of its own. The
// order is the reading order. Lines without words, and paragraphs and blocks
// left empty, are dropped; a region index out of range is skipped. Never
// throws but for memory.
std::vector<PageBlock> blocksFromReadingOrder(const ReadingOrder& order,
                                              std::vector<PageLine> regionLines);

#endif  // ARDUX_PAGE_LAYOUT_H
