package com.ardux.ocr;

import java.util.ArrayDeque;

/**
 * A recognition engine that keeps its models loaded: the models are read once, when the engine is
 * made, instead of on every {@link NativeLibrary#detectText} call.
 *
 * <pre>
 * try (OcrEngine engine = new OcrEngine("models")) {
 *   String json = engine.detectText("samples/hello.png");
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
   * @param language the language the result documents name (as the configuration key {@code
   *     language} of {@link NativeLibrary#detectText})
   * @param threads threads of each native engine's model runs, at least 1
   * @throws IllegalArgumentException when a model file or the character list is missing, or
   *     threads is below 1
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

  private static native void nativeDestroy(long handle);
}
