// The web page's files (tools/serve/web/), built into the binary by CMake
// (embed_files.cmake), so the page needs nothing but the server itself.
#ifndef ARDUX_TOOL_SERVE_WEB_FILES_H
#define ARDUX_TOOL_SERVE_WEB_FILES_H

#include <cstddef>

namespace serve {

struct WebFile {
  const char* path;  // as requested: "/", "/static/app.js"
  const char* contentType;
  const unsigned char* data;
  size_t size;
};

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

}  // namespace serve

#endif  // ARDUX_TOOL_SERVE_WEB_FILES_H
