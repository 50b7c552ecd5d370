// How the lines of a page are grouped into blocks and paragraphs, and in
// which order they are read. Every result format gets its structure from
// here, so a better layout analysis replaces this one function.
#ifndef ARDUX_PAGE_LAYOUT_H
#define ARDUX_PAGE_LAYOUT_H

#include <vector>

#include "ardux/PageResult.h"

// Groups lines into columns: lines whose horizontal extents overlap (through
// a chain of other lines) form one column, and a column is one block with one
// paragraph. Lines run top to bottom within a block; blocks are read column
// by column from the left, so a page whose lines do not form columns is one
// block. Empty lines are dropped. Never throws but for memory.
std::vector<PageBlock> groupLinesIntoBlocks(std::vector<PageLine> lines);

#endif  // ARDUX_PAGE_LAYOUT_H
