// How large the text of a page is, measured on its own pixels before any
// resizing: what lets the engine keep small text on a large page visible to
// the detector, and bring large type down to a height the detector reads.
#ifndef ARDUX_TEXT_SIZE_H
#define ARDUX_TEXT_SIZE_H

#include <opencv2/core.hpp>
#include <vector>

#include "ardux/OcrStruct.h"

// The median height, in pixels of image, of the ink shapes that look like
// glyphs (dark on light, found by Otsu's threshold), measured in up to nine
// windows of at most 640x640 pixels spread over the page at its full
// resolution, so the cost stays bounded on any page size. Shapes under 40 %
// of the height of the page's tall glyphs (its 90th percentile) do not count:
// dots, leaders and the pieces of broken strokes. Returns 0 when the
// page shows too few such shapes to tell (a blank page, a photograph).
// image is 8-bit BGR or grey; anything else gives 0.
double estimateGlyphHeight(const cv::Mat& image);

// Glyph heights in pixels of the detector's input, as findLargeType measures
// them. The shipped detector finds lines whose glyphs are up to
// kLargestDetectorGlyph tall and few above it (it learned body text and
// headings); larger type is read at the scale that brings its glyphs to
// kLargeTypeGlyph. Measured on two-word headings in six faces resized to a
// glyph height and read through the tool: word F1 0.96-1.0 from 12 to 32
// pixels, 0.90 at 40, 0.51 at 48, 0.05 at 56 and none from 64 on.
constexpr double kLargestDetectorGlyph = 36;
constexpr double kLargeTypeGlyph = 20;

// The detector's scale for text whose glyphs are glyph pixels tall at
// scale: scale itself up to kLargestDetectorGlyph (and when glyph is 0, not
// known), else the scale that makes them kLargeTypeGlyph.
double detectorScaleForGlyphs(double glyph, double scale);

// The large type of an image seen at the detector's scale.
struct LargeType {
  // Median height of the image's glyph-like shapes (those of large type
  // only with solid strokes, as below); 0 when it shows fewer than two.
  double glyph = 0;
  // One per line of large type: two or more glyph-like shapes at least
  // kLargestDetectorGlyph tall side by side, with solid strokes (not the
  // thin lines of a drawing or a frame), and the smaller glyphs beside them
  // in their band. area holds the line's shapes grown by half their median
  // height on each side, within the image; glyph is that median. Top to
  // bottom.
  struct Line {
    cv::Rect area;
    double glyph = 0;
  };
  std::vector<Line> lines;
};

// Measures image (8-bit BGR or grey, dark text on light or light on dark) at
// its own pixels: the whole image is searched, so give it at the detector's
// scale to keep the cost bounded. Anything else than 8-bit grey or BGR, and
// an image without contrast, gives an empty LargeType.
LargeType findLargeType(const cv::Mat& image);

// Puts the boxes found on a part of the page back on it: regionBoxes, in
// the part's pixels, move by offset, and take the place of every box of
// pageBoxes that shares more than half of its own area with one of them and
// is at least a third of its height (the same line seen at a scale that read
// it in pieces). The other page boxes (the body text around a title, also
// where a title's grown box reaches over it) stay, in their order, before
// the moved ones.
void placeRegionBoxes(std::vector<TextBox>& pageBoxes, std::vector<TextBox> regionBoxes,
                      cv::Point offset);

#endif  // ARDUX_TEXT_SIZE_H
