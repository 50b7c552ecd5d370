package com.ardux.ocr;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

/**
 * A recognition engine that keeps its models loaded: the models are read once, when the engine is
 * made, instead of on every {@link NativeLibrary#detectText} call.
 *
 * <pre>
 * try (OcrEngine engine = new OcrEngine("models")) {
 *   Page page = engine.read("samples/hello.png");
 *   System.out.print(page.text());
 *   for (Line line : page.lines()) System.out.println(line.box() + " " + line.score());
 *   String json = engine.detectText("samples/hello.png");   // the result document
 * }
 * </pre>
 *
 * <p>The models folder is laid out as the shipped one: {@code det/det_model}, {@code
 * det/cls_model}, {@code rec/rec_model} and {@code keys.txt}.
 *
 * <p>Threads: {@link #detectText} may be called from any number of threads at once. Each
 * concurrent caller is served by a native engine of its own (one is made when all are busy, and
 * each holds its own copy of the models, about 250 MB while it recognises a page); engines are
 * kept for the next callers until {@link #close}. Each native engine runs its models with {@code
 * threads} threads, so callers running N requests at once on C cores give {@code threads} = C / N.
 *
 * <p>The native library is loaded as {@link NativeLibrary} loads it.
 */
public final class OcrEngine implements AutoCloseable {
  static {
    NativeLibrary.load();
  }

  private final String modelsDir;
  private final String language;
  private final int threads;
  private final ArrayDeque<Long> idle = new ArrayDeque<>();
  private int busy;
  private boolean closed;

  /**
   * Loads the models of {@code modelsDir}; documents name the language "en" and each native engine
   * runs its models with one thread.
   *
   * @throws IllegalArgumentException when a model file or the character list is missing
   * @throws RuntimeException when a model cannot be loaded
   */
  public OcrEngine(String modelsDir) {
    this(modelsDir, "en", 1);
  }

  /**
   * Loads the models of {@code modelsDir}.
   *
   * @param language the language: a pack, "en" (Latin script, {@code rec/rec_model} and {@code
   *     keys.txt}) or "zh" (Simplified Chinese and Latin, {@code zh/rec/rec_model} and {@code
   *     zh/keys.txt}), or Tesseract's codes ("eng", "fra", "deu", "chi_sim", "eng+chi_sim"),
   *     which read with the pack that reads them all; the pack is named in the result documents
   * @param threads threads of each native engine's model runs, at least 1
   * @throws IllegalArgumentException when a model file or the character list is missing, the
   *     language has no pack (the message names the packs there are), or threads is below 1
   * @throws NullPointerException when modelsDir or language is null
   * @throws RuntimeException when a model cannot be loaded
   */
  public OcrEngine(String modelsDir, String language, int threads) {
    if (modelsDir == null || language == null) {
      throw new NullPointerException("modelsDir and language must not be null");
    }
    if (threads < 1) {
      throw new IllegalArgumentException("threads must be at least 1: " + threads);
    }
    this.modelsDir = modelsDir;
    this.language = language;
    this.threads = threads;
    idle.push(nativeCreate(modelsDir, language, threads));
  }

  /**
   * Recognises the text of one image file with the settings of {@link NativeLibrary#detectText}
   * (direction classification on, the page unturned). The document's lines come in reading order
   * (columns left to right, each top to bottom; the pieces of one visual line left to right),
   * where {@link NativeLibrary#detectText} keeps the detector's order. The engine opens its
   * models at the runtime's full graph optimisation level, which reads a page about 1.4 times as
   * fast; a score may therefore differ from {@link NativeLibrary#detectText}'s in its last digits.
   * Otherwise the two documents are the same.
   *
   * @return the result document (JSON), or "" when the image file is missing (the reason is
   *     printed on standard error)
   * @throws IllegalStateException when the engine is closed
   * @throws NullPointerException when imagePath is null
   * @throws RuntimeException when recognition fails (an image that cannot be decoded)
   */
  public String detectText(String imagePath) {
    if (imagePath == null) {
      throw new NullPointerException("imagePath must not be null");
    }
    long handle = take();
    try {
      return nativeDetect(handle, imagePath);
    } finally {
      give(handle);
    }
  }

  /**
   * Reads the image file at {@code path} (its first page) with the settings of {@link
   * #detectText}.
   *
   * @return the page, its lines in reading order
   * @throws IOException when the file is missing or is not an image the engine reads
   * @throws IllegalStateException when the engine is closed
   * @throws NullPointerException when path is null
   * @throws RuntimeException when recognition fails
   */
  public Page read(String path) throws IOException {
    if (path == null) {
      throw new NullPointerException("path must not be null");
    }
    long handle = take();
    try {
      return pageOf(nativeReadFile(handle, path));
    } finally {
      give(handle);
    }
  }

  /**
   * Reads an encoded image (PNG, JPEG, TIFF, BMP, WebP, ...) held in memory.
   *
   * @throws IOException when the bytes are not an image the engine reads
   * @throws IllegalStateException when the engine is closed
   * @throws NullPointerException when image is null
   */
  public Page read(byte[] image) throws IOException {
    if (image == null) {
      throw new NullPointerException("image must not be null");
    }
    long handle = take();
    try {
      return pageOf(nativeReadEncoded(handle, image));
    } finally {
      give(handle);
    }
  }

  /**
   * Reads an image in memory; its alpha, if any, is flattened on white.
   *
   * @throws IOException when the image cannot be read (larger than the pixel limit)
   * @throws IllegalStateException when the engine is closed
   * @throws NullPointerException when image is null
   */
  public Page read(BufferedImage image) throws IOException {
    if (image == null) {
      throw new NullPointerException("image must not be null");
    }
    int width = image.getWidth();
    int height = image.getHeight();
    if ((long) width * height > Integer.MAX_VALUE) {
      throw new IOException("cannot read image: " + width + "x" + height + " pixels are too many");
    }
    int[] argb = image.getRGB(0, 0, width, height, null, 0, width);
    long handle = take();
    try {
      return pageOf(nativeReadPixels(handle, argb, width, height));
    } finally {
      give(handle);
    }
  }

  /** The page of the native library's flat answer (see JniEngine.cpp). */
  private static Page pageOf(Object[] flat) {
    String language = (String) flat[0];
    int[] ints = (int[]) flat[1];
    float[] scores = (float[]) flat[2];
    String[] texts = (String[]) flat[3];
    int at = 2;
    int item = 0;
    List<Line> lines = new ArrayList<>();
    while (at < ints.length) {
      Box lineBox = new Box(ints[at], ints[at + 1], ints[at + 2], ints[at + 3]);
      String lineText = texts[item];
      double lineScore = scores[item++];
      int wordCount = ints[at + 4];
      at += 5;
      List<Word> words = new ArrayList<>(wordCount);
      for (int w = 0; w < wordCount; w++) {
        Box wordBox = new Box(ints[at], ints[at + 1], ints[at + 2], ints[at + 3]);
        String wordText = texts[item];
        double wordScore = scores[item++];
        int charCount = ints[at + 4];
        at += 5;
        List<Char> chars = new ArrayList<>(charCount);
        for (int c = 0; c < charCount; c++) {
          chars.add(new Char(texts[item],
              new Box(ints[at], ints[at + 1], ints[at + 2], ints[at + 3]), scores[item++]));
          at += 4;
        }
        words.add(new Word(wordText, wordBox, wordScore, chars));
      }
      lines.add(new Line(lineText, lineBox, lineScore, words));
    }
    return new Page(ints[0], ints[1], language, lines);
  }

  /** Releases every native engine once no caller uses it; later calls throw. Idempotent. */
  @Override
  public void close() {
    synchronized (idle) {
      closed = true;
      while (!idle.isEmpty()) {
        nativeDestroy(idle.pop());
      }
    }
  }

  /** An idle native engine, or a new one when all are busy. */
  private long take() {
    synchronized (idle) {
      if (closed) {
        throw new IllegalStateException("the engine is closed");
      }
      busy++;
      if (!idle.isEmpty()) {
        return idle.pop();
      }
    }
    try {
      return nativeCreate(modelsDir, language, threads);
    } catch (RuntimeException | Error e) {
      synchronized (idle) {
        busy--;
      }
      throw e;
    }
  }

  private void give(long handle) {
    synchronized (idle) {
      busy--;
      if (closed) {
        nativeDestroy(handle);
      } else {
        idle.push(handle);
      }
    }
  }

  /** Number of native engines made so far and still kept (for tests). */
  int engines() {
    synchronized (idle) {
      return idle.size() + busy;
    }
  }

  private static native long nativeCreate(String modelsDir, String language, int threads);

  private static native String nativeDetect(long handle, String imagePath);

  private static native Object[] nativeReadFile(long handle, String path) throws IOException;

  private static native Object[] nativeReadEncoded(long handle, byte[] image) throws IOException;

  private static native Object[] nativeReadPixels(long handle, int[] argb, int width, int height)
      throws IOException;

  private static native void nativeDestroy(long handle);
}
