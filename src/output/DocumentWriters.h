// The writer of each format behind DocumentWriter::create (private to the library).
#ifndef ARDUX_DOCUMENT_WRITERS_H
#define ARDUX_DOCUMENT_WRITERS_H

#include <memory>

#include "ardux/DocumentWriter.h"

namespace ardux {

std::unique_ptr<DocumentWriter> makeTextWriter(DocumentWriter::Sink sink);
std::unique_ptr<DocumentWriter> makeHocrWriter(DocumentWriter::Sink sink);
std::unique_ptr<DocumentWriter> makeAltoWriter(DocumentWriter::Sink sink);
std::unique_ptr<DocumentWriter> makeTsvWriter(DocumentWriter::Sink sink);
std::unique_ptr<DocumentWriter> makePdfWriter(DocumentWriter::Sink sink);

}  // namespace ardux

#endif  // ARDUX_DOCUMENT_WRITERS_H
