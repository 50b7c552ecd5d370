package com.ardux.ocr;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Soak through the JNI: N threads each make M requests at once, cycling through the pages, and
 * every answer (its "cost" left out) is compared with the one-thread answer of the same page.
 * Prints the answers that differ and the process's resident memory after the first round, at the
 * end (the engine still open), its peak, and its least-squares slope over the requests in between.
 *
 * <pre>
 * java -Dardux.ocr.library=build/libardux_ocrsystem.so \
 *     -cp build/ardux-ocr.jar:build/bench/ardux-bench.jar com.ardux.ocr.Soak \
 *     MODELS_DIR THREADS REQUESTS [--detect-text] PAGE...
 * </pre>
 *
 * By default the threads share one {@link OcrEngine}; with {@code --detect-text} each request is
 * a {@link NativeLibrary#detectText} call, which loads and releases the models itself.
 */
public final class Soak {
  private Soak() {}

  private static String timeless(String json) {
    return json.replaceFirst("\"cost\":[^,}]*,?", "");
  }

  private static double residentMb() {
    return statusMb("VmRSS:");
  }

  /** A memory figure of /proc/self/status (VmRSS: now, VmHWM: the peak) in MB. */
  private static double statusMb(String key) {
    try {
      for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
        if (line.startsWith(key)) {
          return Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024.0;
        }
      }
    } catch (java.io.IOException e) {
      throw new IllegalStateException(e);
    }
    return 0;
  }

  public static void main(String[] args) throws Exception {
    String models = args[0];
    int threads = Integer.parseInt(args[1]);
    int requests = Integer.parseInt(args[2]);
    boolean detectText = false;
    List<String> pages = new ArrayList<>();
    for (int i = 3; i < args.length; i++) {
      if (args[i].equals("--detect-text")) {
        detectText = true;
      } else {
        pages.add(args[i]);
      }
    }
    String config = Example.config(models);
    try (OcrEngine engine = new OcrEngine(models)) {
      final boolean oneCall = detectText;
      java.util.function.Function<String, String> answer = page
          -> timeless(oneCall ? NativeLibrary.detectText(config, page) : engine.detectText(page));
      List<String> expected = new ArrayList<>();
      for (String page : pages) expected.add(answer.apply(page));

      AtomicInteger differing = new AtomicInteger();
      AtomicInteger done = new AtomicInteger();
      List<double[]> samples = new ArrayList<>(); // (requests done, MB)
      double[] afterFirstRound = {0};
      ExecutorService pool = Executors.newFixedThreadPool(threads);
      List<Future<?>> futures = new ArrayList<>();
      for (int t = 0; t < threads; t++) {
        final int first = t;
        futures.add(pool.submit(() -> {
          for (int r = 0; r < requests; r++) {
            int p = (first + r) % pages.size();
            if (!answer.apply(pages.get(p)).equals(expected.get(p)))
              differing.incrementAndGet();
            int n = done.incrementAndGet();
            double mb = residentMb();
            synchronized (samples) {
              samples.add(new double[] {n, mb});
              if (n == threads)
                afterFirstRound[0] = mb;
            }
          }
        }));
      }
      for (Future<?> f : futures) f.get();
      pool.shutdown();

      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      int n = 0;
      for (double[] s : samples) {
        if (s[0] <= threads)
          continue;
        sx += s[0];
        sy += s[1];
        sxx += s[0] * s[0];
        sxy += s[0] * s[1];
        n++;
      }
      double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
      System.out.printf("%s, %d threads x %d requests over %d page(s)%n",
          detectText ? "NativeLibrary.detectText" : "OcrEngine", threads, requests, pages.size());
      System.out.printf(
          "answers differing from one thread's: %d of %d%n", differing.get(), threads * requests);
      System.out.printf(
          "resident memory: %.1f MB after the first round, %.1f MB at the end (peak %.1f MB)%n",
          afterFirstRound[0], residentMb(), statusMb("VmHWM:"));
      System.out.printf("resident memory slope: %.2f MB per 100 requests%n", slope * 100);
      if (!detectText)
        System.out.printf("native engines kept: %d%n", engine.engines());
      System.exit(differing.get() == 0 ? 0 : 1);
    }
  }
}
