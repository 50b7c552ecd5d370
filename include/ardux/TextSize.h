// How large the text of a page is, measured on its own pixels before any
// resizing: what lets the engine keep small text on a large page visible to
// the detector.
#ifndef ARDUX_TEXT_SIZE_H
#define ARDUX_TEXT_SIZE_H

#include <opencv2/core.hpp>

// The median height, in pixels of image, of the ink shapes that look like
// glyphs (dark on light, found by Otsu's threshold), measured in up to nine
// windows of at most 640x640 pixels spread over the page at its full
// resolution, so the cost stays bounded on any page size. Shapes under 40 %
// of the height of the page's tall glyphs (its 90th percentile) do not count:
// dots, leaders and the pieces of broken strokes. Returns 0 when the
// page shows too few such shapes to tell (a blank page, a photograph).
// image is 8-bit BGR or grey; anything else gives 0.
double estimateGlyphHeight(const cv::Mat& image);

#endif  // ARDUX_TEXT_SIZE_H
