package com.ardux.ocr;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Pages per second of one {@link OcrEngine} shared by 1 and by 2 threads, and whether every
 * document of the shared run equals the one-thread document (times aside).
 *
 * <pre>
 * java -Dardux.ocr.library=build/libardux_ocrsystem.so \
 *     -cp build/ardux-ocr.jar:build/bench/ardux-bench.jar com.ardux.ocr.EngineThroughput \
 *     MODELS_DIR ROUNDS PAGE...
 * </pre>
 */
public final class EngineThroughput {
  private EngineThroughput() {}

  private static String timeless(String json) {
    return json.replaceFirst("\"cost\":[^,]*,", "");
  }

  public static void main(String[] args) throws Exception {
    String models = args[0];
    int rounds = Integer.parseInt(args[1]);
    List<String> pages = new ArrayList<>();
    for (int i = 2; i < args.length; i++) pages.add(args[i]);
    int cores = Runtime.getRuntime().availableProcessors();
    List<String> reference = new ArrayList<>();
    for (int threads : new int[] {1, 2}) {
      // Each native engine gets its share of the cores.
      try (OcrEngine engine = new OcrEngine(models, "en", Math.max(1, cores / threads))) {
        engine.detectText(pages.get(0)); // warm-up, not counted
        int total = pages.size() * rounds;
        String[] docs = new String[total];
        AtomicInteger next = new AtomicInteger();
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        long start = System.nanoTime();
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
          done.add(pool.submit(() -> {
            for (int i = next.getAndIncrement(); i < total; i = next.getAndIncrement()) {
              docs[i] = timeless(engine.detectText(pages.get(i % pages.size())));
            }
          }));
        }
        for (Future<?> f : done) f.get();
        double secs = (System.nanoTime() - start) / 1e9;
        pool.shutdown();
        int differ = 0;
        for (int i = 0; i < total; i++) {
          if (threads == 1 && i < pages.size()) reference.add(docs[i]);
          if (!docs[i].equals(reference.get(i % pages.size()))) differ++;
        }
        System.out.printf("%d thread%s (%d runtime threads each): %.2f pages/s over %d pages, "
                + "%d documents differ from the one-thread run%n",
            threads, threads > 1 ? "s" : "", Math.max(1, cores / threads), total / secs, total,
            differ);
      }
    }
  }
}
