/*
 * Reads the text of line crops with an ONNX Runtime recogniser and places each character inside
 * its text box. initModel pairs the model with its character list and probes whether it can be run
 * in batches. getTextLines then sends crops either singly through getTextLine or, sorted by width,
 * through readBatch; both end in scoreToTextLine, which collapses the per-step classes into
 * characters, and splitWords, which groups these into words. The session and keys are shared by
 * all of this, so initModel must have succeeded first.
 */
#include "ardux/CrnnNet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>

#include "ardux/CharacterList.h"
#include "ardux/InputLimits.h"
#include "ardux/ModelSession.h"
#include "ardux/OcrUtils.h"

namespace {

// Round half to even, as the character placement requires.
int nearest(float v) { return static_cast<int>(std::nearbyint(v)); }

// The point at fraction r of the way from a to b, less the padding.
cv::Point along(const cv::Point& a, const cv::Point& b, float r, int padding) {
  const float dx = static_cast<float>(b.x - a.x);
  const float dy = static_cast<float>(b.y - a.y);
  // With a.x = 10, b.x = 110, r = 0.25 and padding 5, x becomes 10 + 25 - 5 = 30.
  return {a.x + nearest(r * dx) - padding, a.y + nearest(r * dy) - padding};
}

// The model's steps for an input of width columns: its graph extends the
// input by 3 columns and reads 4 columns per step.
int64_t stepsOf(int64_t width) { return (width + 3) / 4; }

// The crop scaled to height 48 with its aspect kept.
cv::Mat toModelHeight(const cv::Mat& src, int height) {
  const float scale = static_cast<float>(height) / static_cast<float>(src.rows);
  // The width is cut, not rounded: a crop 101 wide and 30 high at height 48 gives 161.6 and so
  // 161.
  const int width = static_cast<int>(static_cast<float>(src.cols) * scale);
  cv::Mat resized;
  cv::resize(src, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return resized;
}

// The planar values of every image side by side in one [n, c, h, width]
// tensor, each row extended to width by repeating its last value.
std::vector<float> batchValues(const std::vector<const cv::Mat*>& images, int width,
                               const float* mean, const float* norm) {
  // The first image sets channels and height for the whole tensor, so the others must match it.
  // The caller also guarantees that no image is empty or wider than width.
  const int channels = images.front()->channels();
  const int height = images.front()->rows;
  const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(width);
  std::vector<float> values(images.size() * static_cast<size_t>(channels) * plane);
  float* out = values.data();
  for (const cv::Mat* image : images) {
    const std::vector<float> own = substractMeanNormalize(*image, mean, norm);
    const int w = image->cols;
    for (int row = 0; row < channels * height; ++row) {
      const float* in = own.data() + static_cast<size_t>(row) * w;
      std::copy(in, in + w, out);
      // A row 1 2 3 extended to width 5 becomes 1 2 3 3 3. The fill reads in[w - 1], hence the
      // need for at least one column.
      std::fill(out + w, out + width, in[w - 1]);
      // Advancing by the full width leaves out at the next row, and after the last row of an image
      // at the start of the next image.
      out += width;
    }
  }
  return values;
}

}  // namespace

CrnnNet::CrnnNet() : env(makeModelEnv("CrnnNet")) {}

CrnnNet::~CrnnNet() { session.reset(); }

void CrnnNet::setGpuIndex(int) {}

void CrnnNet::setNumThread(int n) {
  numThread = n;
  applyNumThread(sessionOptions, n);
}

void CrnnNet::initModel(const std::string& modelPath, const std::string& keysPath) {
  // The list comes first: the model must answer one class per entry.
  std::vector<std::string> entries{"#"};
  for (std::string& entry : parseCharacterList(
           readRegularFile(keysPath, kMaxTextFileBytes, "character list"), keysPath)) {
    entries.push_back(std::move(entry));
  }
  // Position is class number: 0 is the blank, the listed lines follow, and the space comes last.
  // Ten lines thus give 12 entries, and dropping or moving one would shift every class after it.
  entries.emplace_back(" ");
  ModelRole role;
  role.name = "recognizer";
  role.feeds = {{"BGR", {meanValues, meanValues + 3}, {normValues, normValues + 3}}};
  role.height = dstHeight;  // any width
  const ModelShape shape{"recogniser", {-1, 3, -1, -1}, {-1, -1, -1}, &role};
  // Everything is opened into locals and moved to the members only after the checks have passed,
  // so a rejected model or list leaves the previous session and keys in place.
  std::unique_ptr<Ort::Session> opened;
  std::vector<Ort::AllocatedStringPtr> inputs, outputs;
  std::optional<ModelContract> contract;
  openBatchModel(modelPath, env, sessionOptions, opened, inputs, outputs, &shape, &contract);
  // A list from another model would make every class it lacks read as
  // nothing: the pages would come out blank or garbled. The contract names
  // the very list; without one the class count is all there is to compare
  // (and one the model leaves open is checked on its first answer).
  if (contract) {
    // Compares the lines of the file alone, without the blank in front and the space at the end
    // that were added above.
    const std::vector<std::string> listed(entries.begin() + 1, entries.end() - 1);
    checkCharacterListContract(*contract, listed, keysPath, modelPath);
  }
  const int64_t classes =
      opened->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape().back();
  // A negative count means the model leaves it open. Otherwise it must match exactly: a model of
  // 12 classes needs a list of 10 lines, and the message subtracts the two added entries on both
  // sides.
  if (classes >= 0 && static_cast<uint64_t>(classes) != entries.size()) {
    throw std::runtime_error(keysPath + " lists " + std::to_string(entries.size() - 2) +
                             " characters but the recogniser " + modelPath + " reads " +
                             std::to_string(classes - 2) + ": they do not belong together");
  }
  session = std::move(opened);
  inputNames = std::move(inputs);
  outputNames = std::move(outputs);
  keys = std::move(entries);
  // Comes last because the probe runs the session and names that were just moved into the members.
  batchable = takesBatches();
}

bool CrnnNet::takesBatches() {
  // Two blank crops of width 65 must come back as two rows of 17 steps.
  try {
    const std::vector<int64_t> shape =
        session->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    // A graph with a fixed first dimension cannot take two crops, so the trial run is skipped.
    if (shape.empty() || shape[0] != -1) return false;
    const cv::Mat blank(dstHeight, 65, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<float> values = batchValues({&blank, &blank}, 65, meanValues, normValues);
    const ModelOutput out =
        runModel(session.get(), inputNames, outputNames, values, {2, 3, dstHeight, 65});
    // Width 65 is not a multiple of 4, so the rounding is tested too: stepsOf gives 68 / 4 = 17,
    // whereas a model that rounds down would answer 16 and be refused.
    return out.shape.size() == 3 && out.shape[0] == 2 && out.shape[1] == stepsOf(65);
  } catch (const std::exception&) {
    // An open first dimension does not prove that the graph can run a batch. A failure in the
    // trial run only selects the one-by-one path and does not make initModel fail.
    return false;
  }
}

std::vector<TextLine> CrnnNet::getTextLines(std::vector<cv::Mat>& partImages, const char*,
                                            const char*, std::vector<TextBox> textBoxes,
                                            int padding) {
  // Box i belongs to crop i. Surplus boxes are ignored, but a missing one would be read past the
  // end.
  if (textBoxes.size() < partImages.size()) {
    throw std::invalid_argument("fewer text boxes than crops");
  }
  const size_t n = partImages.size();
  std::vector<TextLine> lines(n);
  if (!batchable || maxBatch <= 1) {
    for (size_t i = 0; i < n; ++i) {
      const double start = getCurrentTime();
      TextLine line = getTextLine(partImages[i], textBoxes[i], padding);
      line.crnnTime = getCurrentTime() - start;
      lines[i] = std::move(line);
    }
    return lines;
  }

  std::vector<cv::Mat> inputs(n);
  std::vector<double> resizeTime(n);
  for (size_t i = 0; i < n; ++i) {
    const double start = getCurrentTime();
    inputs[i] = toModelHeight(partImages[i], dstHeight);
    resizeTime[i] = getCurrentTime() - start;
  }
  // Narrowest first, so that neighbours in the order are the crops that
  // pad least to share a run.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Only indexes are sorted, so inputs, resizeTime and textBoxes keep the caller's order and
  // results can be stored back under the original index.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return inputs[a].cols < inputs[b].cols; });
  for (size_t first = 0; first < n;) {
    size_t end = first + 1;
    // The width is compared with the narrowest crop of the run, not with the previous one, so the
    // padding of each crop stays within batchSlack. With a slack of 32, widths 100, 120 and 140
    // split into 100, 120 and then 140, as 140 - 100 is 40.
    while (end < n && end - first < static_cast<size_t>(maxBatch) &&
           inputs[order[end]].cols - inputs[order[first]].cols <= batchSlack) {
      ++end;
    }
    const double start = getCurrentTime();
    std::vector<size_t> group(order.begin() + first, order.begin() + end);
    std::vector<TextLine> read = readBatch(inputs, group, textBoxes, padding);
    const double spent = getCurrentTime() - start;
    double columns = 0.0;
    for (size_t i : group) columns += inputs[i].cols;
    for (size_t k = 0; k < group.size(); ++k) {
      const size_t i = group[k];
      // The run's time is shared out by width: 30 ms for crops 100 and 200 columns wide count as
      // 10 and 20 ms. Each crop's own resize time is added on top.
      read[k].crnnTime = resizeTime[i] + spent * inputs[i].cols / columns;
      // read follows the order of the group; i puts the line back at its crop's place.
      lines[i] = std::move(read[k]);
    }
    first = end;
  }
  return lines;
}

std::vector<TextLine> CrnnNet::readBatch(const std::vector<cv::Mat>& inputs,
                                         const std::vector<size_t>& group,
                                         const std::vector<TextBox>& textBoxes, int padding) {
  std::vector<const cv::Mat*> images;
  int width = 0;
  for (size_t i : group) {
    // An empty crop has no last column for batchValues to repeat.
    if (inputs[i].empty()) throw std::invalid_argument("empty crop");
    // Points into inputs, which must therefore stay unchanged until the values have been built.
    images.push_back(&inputs[i]);
    width = std::max(width, inputs[i].cols);
  }
  std::vector<float> values = batchValues(images, width, meanValues, normValues);
  const int64_t count = static_cast<int64_t>(group.size());
  const ModelOutput out = runModel(session.get(), inputNames, outputNames, values,
                                   {count, images.front()->channels(), dstHeight, width});
  // The step count must be what stepsOf predicts, because the cut below relies on that formula to
  // tell a crop's own steps from those of its padding.
  if (out.shape.size() != 3 || out.shape[0] != count || out.shape[1] != stepsOf(width) ||
      out.shape[2] < 0) {
    throw std::runtime_error("recogniser output is not a [crops, steps, classes] tensor");
  }
  const size_t steps = static_cast<size_t>(out.shape[1]);
  const size_t classes = static_cast<size_t>(out.shape[2]);
  std::vector<TextLine> lines;
  for (size_t k = 0; k < group.size(); ++k) {
    // Steps past this count come from the repeated last column. They are dropped, since they could
    // add characters and would also stretch the step count by which characters are placed along
    // the box.
    const size_t own = static_cast<size_t>(stepsOf(images[k]->cols));
    // Rows are laid out for the widest crop, so the offset uses steps, not own. With 20 steps and
    // 10 classes, crop 1 starts at 200; if 17 steps are its own, it takes 170 values.
    const auto begin = out.data.begin() + static_cast<std::ptrdiff_t>(k * steps * classes);
    const std::vector<float> scores(begin, begin + static_cast<std::ptrdiff_t>(own * classes));
    lines.push_back(scoreToTextLine(scores, own, classes, textBoxes[group[k]], padding));
  }
  return lines;
}

TextLine CrnnNet::getTextLine(const cv::Mat& src, TextBox textBox, int padding) {
  const cv::Mat resized = toModelHeight(src, dstHeight);
  const ModelOutput out =
      runImage(session.get(), inputNames, outputNames, resized, meanValues, normValues);
  if (out.shape.size() < 3 || out.shape[1] < 0 || out.shape[2] < 0) {
    throw std::runtime_error("recogniser output is not a [1, steps, classes] tensor");
  }
  // A model whose class count is left open is checked on its first answer.
  if (static_cast<uint64_t>(out.shape[2]) != keys.size()) {
    throw std::runtime_error("the recogniser answers " + std::to_string(out.shape[2]) +
                             " classes but the character list gives " +
                             std::to_string(keys.size()) + " (its lines, blank and space)");
  }
  return scoreToTextLine(out.data, static_cast<uint64_t>(out.shape[1]),
                         static_cast<uint64_t>(out.shape[2]), std::move(textBox), padding);
}

TextLine CrnnNet::scoreToTextLine(const std::vector<float>& outputData, uint64_t h, uint64_t w,
                                  TextBox textBox, int padding) {
  if (textBox.corners.size() != 4) throw std::invalid_argument("text box needs four corners");
  // Dividing instead of multiplying h by w keeps a huge shape from overflowing and slipping past
  // the test.
  if (w != 0 && h > outputData.size() / w) {
    throw std::invalid_argument("recogniser output holds fewer scores than its shape");
  }
  const int steps = static_cast<int>(h);
  const size_t classes = static_cast<size_t>(w);
  const size_t known = keys.size();

  // Best class per step; ties go to the lower class. A class outside the
  // character list cannot be emitted and counts as blank.
  std::vector<size_t> best(steps, 0);
  std::vector<float> bestScore(steps, 0.f);
  for (int t = 0; t < steps; ++t) {
    const float* row = outputData.data() + static_cast<size_t>(t) * classes;
    size_t index = 0;
    // Starts from the first class rather than from 0, so the best class is also found when all
    // scores are negative. Without any classes the step counts as blank.
    float score = classes > 0 ? row[0] : 0.f;
    for (size_t c = 1; c < classes; ++c) {
      if (row[c] > score) {
        score = row[c];
        index = c;
      }
    }
    best[t] = index < known ? index : 0;
    bestScore[t] = score;
  }

  const std::vector<cv::Point>& box = textBox.corners;
  TextLine line;
  bool pending = false;
  int start = 0;
  size_t prev = 0;
  int idle = 0;  // blank or repeated steps since the last close
  int shift = 0;
  // Emits the pending character, which began at step start and ends before step t. Its left and
  // right edges are fractions of the box's length, applied to the top edge (corners 0 to 1) and
  // the bottom edge (3 to 2). It runs only while a character is pending, so steps is at least 1 in
  // the divisions.
  auto close = [&](int t) {
    const float rs = static_cast<float>(start - shift) / static_cast<float>(steps);
    // After more than one idle step the character ends one step early, and the shift set after the
    // close starts the next one equally early, so the two boxes meet. For classes 0 5 5 0 7, the 5
    // closes at t = 4 with idle 3 and spans 0 to 3/5; the 7 spans 3/5 to 1.
    const float re = static_cast<float>(idle > 1 ? t - 1 : t) / static_cast<float>(steps);
    TextCharacter ch;
    ch.endStep = t;
    ch.text = keys[best[start]];
    ch.score = bestScore[start];
    ch.corners = {along(box[0], box[1], rs, padding), along(box[0], box[1], re, padding),
                  along(box[3], box[2], re, padding), along(box[3], box[2], rs, padding)};
    line.text += ch.text;
    line.charScores.push_back(ch.score);
    line.characters.push_back(std::move(ch));
  };
  // Steps 0..T-1, then a closing pass whose class counts as blank.
  for (int t = 0; t <= steps; ++t) {
    const size_t cls = t < steps ? best[t] : 0;
    // A leading blank moves the first character one step to the left. Its start is then at least
    // 1, so the fraction cannot become negative.
    if (t == 0 && cls == 0) shift = 1;
    // A repeated class continues the same character, while a blank between two equal classes
    // separates them: 5 5 emits one character, 5 0 5 emits two.
    const bool begins = cls != 0 && cls != prev;
    if (pending && (t == steps || begins)) {
      close(t);
      pending = false;
      shift = idle > 1 ? 1 : 0;
      idle = 0;
    }
    if (begins) {
      pending = true;
      // idle is not reset here, so leading blanks still count when the first character is closed.
      start = t;
    } else if (!(pending && start == 0)) {
      ++idle;
    }
    prev = cls;
  }
  for (const auto& p : box) line.corners.emplace_back(p.x - padding, p.y - padding);
  // splitWords reads line.characters, so it has to follow the loop that fills them.
  line = splitWords(line);
  return line;
}

bool CrnnNet::isChinese(const std::string& str) {
  // Looks only at the first character of str, which takes three bytes in UTF-8 for the range
  // tested below.
  if (str.size() < 3) return false;
  const auto b0 = static_cast<unsigned char>(str[0]);
  const auto b1 = static_cast<unsigned char>(str[1]);
  const auto b2 = static_cast<unsigned char>(str[2]);
  if (b0 < 0xE0) return false;
  // The bytes E4 B8 80 give 0x4000 + 0xE00 + 0 = 0x4E00, the first code accepted. The lead of a
  // valid four-byte character keeps only its low bits here, which gives at most 0x43FF, so such
  // characters are not matched.
  const unsigned code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  return code >= 0x4E00 && code <= 0x9FFF;
}

TextLine CrnnNet::splitWords(TextLine& textLine) {
  static const std::string kCjk = "cn";
  static const std::string kOther = "en&num";
  std::string wordLang;
  std::vector<TextCharacter> run;
  std::vector<TextWord> words;
  for (const auto& ch : textLine.characters) {
    const std::string& lang = isChinese(ch.text) ? kCjk : kOther;
    if (wordLang.empty()) wordLang = lang;
    // The last condition makes each CJK character a word of its own, while other characters gather
    // in run until a space or a change of language. "ab", a space, two ideographs and "c" give
    // four words.
    const bool breaks = ch.text == " " || lang != wordLang || (lang == kCjk && wordLang == kCjk);
    if (!breaks) {
      run.push_back(ch);
    } else {
      if (!run.empty()) {
        words.emplace_back(run);
        run.clear();
      }
      // A space inside "en&num" text belongs to no word.
      if (lang != wordLang || lang == kCjk) run.push_back(ch);
    }
    // Updated for spaces too, which count as "en&num" because isChinese rejects them.
    wordLang = lang;
  }
  // The loop stores a word only when a later character breaks it, so the last one is stored here.
  if (!run.empty()) words.emplace_back(run);
  textLine.words = std::move(words);
  return textLine;
}
