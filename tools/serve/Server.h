// `ardux-ocr --serve ADDRESS:PORT`: the OCR as an HTTP/1.1 service, with a
// web page for people at "/" (docs/service.md).
#ifndef ARDUX_TOOL_SERVE_SERVER_H
#define ARDUX_TOOL_SERVE_SERVER_H

namespace serve {

// True when the command line asks for the service (has --serve).
bool wantsServer(int argc, char** argv);

// Parses the service's options from the whole command line, serves until
// SIGTERM or SIGINT, and returns the exit status: 0 after a clean stop, 1
// when the models cannot be loaded or the address cannot be bound, 2 on a
// usage error.
int runServer(int argc, char** argv);

}  // namespace serve

#endif  // ARDUX_TOOL_SERVE_SERVER_H
