// Batch dimension of a serialised ONNX model.
//
// Our exports name their batch dimension, so the recogniser and the
// direction classifier take several crops in one run as they are. Older
// exports, and models from elsewhere, declare a batch of exactly 1 although
// every operator inside works on any batch; the runtime checks inputs
// against the declared shape, so such a model is opened from a copy whose
// leading dimension of 1 has become a named, free dimension. The model file
// itself is never changed.
#ifndef ARDUX_MODEL_BATCH_H
#define ARDUX_MODEL_BATCH_H

#include <string>

// The serialised model (ModelProto bytes) with the leading dimension of every
// graph input and output that is fixed at 1 turned into the free dimension
// "batch". Returns an empty string when the bytes are not a model this
// rewrite understands or no such dimension exists (the caller then opens the
// model as it is). Never throws for bad bytes.
std::string freeBatchDimension(const std::string& modelBytes);

#endif  // ARDUX_MODEL_BATCH_H
