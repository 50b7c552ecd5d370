// Reading order: the recognised regions of a page arranged as a person reads
// them.
//
// The engine gives one TextBlock per detected region, in the detector's
// order. arrangeReadingOrder groups them:
//  - the page's reading direction is the one most regions read in (their box
//    and the direction classifier's answer), so a page turned by 90, 180 or
//    270 degrees is read top to bottom of the turned page;
//  - columns are found from the layout: a vertical gap that no region
//    crosses splits a part of the page into columns, read left column first;
//    full-width parts above and below (titles, footers) keep their place;
//  - within a column, lines top to bottom; regions on one visual line (the
//    detector may cut a line at a wide gap) are joined left to right with a
//    space;
//  - lines that follow each other closely in one column form a block (a
//    paragraph).
// Every region appears in exactly one line. Boxes are in the coordinates of
// the page the corners are given in.
#ifndef ARDUX_READING_ORDER_H
#define ARDUX_READING_ORDER_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ardux/OcrStruct.h"

// One visual line: the regions read left to right as one line.
struct ReadingLine {
  std::vector<int> regions;  // indexes into the TextBlock list, in reading order
  std::string text;          // their texts joined by single spaces
  cv::Rect box;              // bounding box of the regions' corners
};

// Lines that belong together: a paragraph, or the lines of one column part.
struct ReadingBlock {
  std::vector<ReadingLine> lines;  // top to bottom
  cv::Rect box;                    // bounding box of its lines
};

struct ReadingOrder {
  // Clockwise turn, in degrees (0, 90, 180 or 270), of the page as its
  // regions read: the order below is that of the page turned back upright.
  int pageTurn = 0;
  std::vector<ReadingBlock> blocks;  // in reading order

  // Every line's text followed by "\n", blocks in order; "" for no lines.
  std::string text() const;
};

// The regions of one page in reading order. Regions without four corners are
// placed by whatever corners they have, and those with none come last in
// their original order. Never throws for any input but running out of memory.
ReadingOrder arrangeReadingOrder(const std::vector<TextBlock>& regions);

// Puts the regions of result in reading order (each visual line's pieces
// left to right, line after line as arrangeReadingOrder reads them) and
// rewrites its resultText to match: one region's text per line, as the
// engine writes it. Everything else stays. Hosts that report a page's lines
// call this; the request document and the C handle keep the engine's order.
void putInReadingOrder(DetectResult& result);

#endif  // ARDUX_READING_ORDER_H
