// Small helpers shared by the result-format writers (not installed).
#ifndef ARDUX_FORMAT_SUPPORT_H
#define ARDUX_FORMAT_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <string>

namespace ardux_format {

// Text for XML character data and attribute values (quotes included). Control
// characters XML 1.0 cannot hold become spaces.
inline std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out +=
            (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ? ' ' : c;
    }
  }
  return out;
}

// A 0..1 score as a whole percentage 0..100 (not-a-number reads as 0).
inline int percent(float score) {
  if (!std::isfinite(score)) return 0;
  return static_cast<int>(std::lround(std::clamp(score, 0.f, 1.f) * 100.f));
}

// v with two decimals ("12.35", "-0.50"), whatever the C locale says about
// the decimal sign: PDF and XML want a dot.
inline std::string decimal2(double v) {
  if (!std::isfinite(v)) v = 0;
  const long long m = std::llround(v * 100.0);
  const long long a = m < 0 ? -m : m;
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (m < 0 ? "-" : "") + std::to_string(a / 100) + "." + frac;
}

}  // namespace ardux_format

#endif  // ARDUX_FORMAT_SUPPORT_H
