package com.ardux.ocr;

import java.awt.geom.AffineTransform;
import java.awt.image.AffineTransformOp;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * Drives {@link OcrEngine} in a real JVM with the shipped models: {@code OcrEngineTest MODELS_DIR
 * IMAGE}. Prints one line per failed check and "N passed, M failed"; exits 1 on any failure.
 */
public final class OcrEngineTest {
  private static int passed;
  private static int failed;

  private static void check(boolean ok, String what) {
    if (ok) {
      passed++;
    } else {
      failed++;
      System.out.println("FAILED: " + what);
    }
  }

  /** The document without its time, which differs from run to run. */
  private static String timeless(String json) {
    return json.replaceFirst("\"cost\":[^,]*,", "");
  }

  private static final Pattern SCORE = Pattern.compile("\"score\":([-0-9.eE+]+)");

  /** The document with every score replaced by one mark. */
  private static String scoreless(String json) {
    return SCORE.matcher(json).replaceAll("\"score\":S");
  }

  /**
   * Whether the two documents hold the same scores up to the last digits the runtime's graph
   * optimisation level may change, whatever the order of their lines.
   */
  private static boolean sameScores(String a, String b) {
    List<Double> x = new ArrayList<>();
    List<Double> y = new ArrayList<>();
    for (Matcher m = SCORE.matcher(a); m.find(); ) x.add(Double.parseDouble(m.group(1)));
    for (Matcher m = SCORE.matcher(b); m.find(); ) y.add(Double.parseDouble(m.group(1)));
    Collections.sort(x);
    Collections.sort(y);
    if (x.size() != y.size()) return false;
    for (int i = 0; i < x.size(); i++) {
      if (Math.abs(x.get(i) - y.get(i)) > 1e-4) return false;
    }
    return true;
  }

  /** Where two documents part, with some text of each around it. */
  private static String difference(String a, String b) {
    int i = 0;
    while (i < a.length() && i < b.length() && a.charAt(i) == b.charAt(i)) i++;
    int from = Math.max(0, i - 60);
    return "at " + i + ":\n  " + a.substring(from, Math.min(a.length(), i + 60)) + "\n  "
        + b.substring(from, Math.min(b.length(), i + 60));
  }

  /** The text of each line of a document, in the document's order. */
  private static List<String> lineTexts(String json) {
    List<String> texts = new ArrayList<>();
    Matcher m = Pattern.compile("\"words\":\"([^\"]*)\"").matcher(json);
    while (m.find()) {
      texts.add(new String(Base64.getDecoder().decode(m.group(1)), StandardCharsets.UTF_8));
    }
    return texts;
  }

  private static List<String> sorted(List<String> list) {
    List<String> copy = new ArrayList<>(list);
    Collections.sort(copy);
    return copy;
  }

  private static String threw(Runnable r) {
    try {
      r.run();
      return "nothing";
    } catch (RuntimeException e) {
      return e.getClass().getSimpleName();
    }
  }

  public static void main(String[] args) throws Exception {
    String models = args[0];
    String hello = args[1];
    Path dir = Files.createTempDirectory("ardux-engine-test");
    // The sample upside down, so that the direction classifier has work to do.
    BufferedImage img = ImageIO.read(new java.io.File(hello));
    AffineTransform half =
        AffineTransform.getRotateInstance(Math.PI, img.getWidth() / 2.0, img.getHeight() / 2.0);
    BufferedImage turned =
        new AffineTransformOp(half, AffineTransformOp.TYPE_NEAREST_NEIGHBOR).filter(img, null);
    Path turnedFile = dir.resolve("turned.png");
    ImageIO.write(turned, "png", turnedFile.toFile());
    // Two columns: the sample's title and first two lines on the left, its last
    // two lines on the right beside the title. Read by rows, they interleave.
    BufferedImage columns = new BufferedImage(1600, img.getHeight(), BufferedImage.TYPE_INT_RGB);
    java.awt.Graphics2D g = columns.createGraphics();
    g.setColor(java.awt.Color.WHITE);
    g.fillRect(0, 0, columns.getWidth(), columns.getHeight());
    g.drawImage(img.getSubimage(0, 0, 800, 266), 0, 0, null);
    g.drawImage(img.getSubimage(0, 266, 800, img.getHeight() - 266), 800, 60, null);
    g.dispose();
    Path columnsFile = dir.resolve("columns.png");
    ImageIO.write(columns, "png", columnsFile.toFile());
    Path notImage = dir.resolve("text.png");
    Files.writeString(notImage, "not an image");
    String[] images = {hello, turnedFile.toString()};

    // One thread: the document of the request, models loaded once.
    String[] expected = new String[images.length];
    try (OcrEngine engine = new OcrEngine(models)) {
      for (int i = 0; i < images.length; i++) {
        String mine = engine.detectText(images[i]);
        String request = NativeLibrary.detectText(Example.config(models), images[i]);
        expected[i] = timeless(mine);
        check(mine.startsWith("{\"language\":\"en\"") && mine.contains("\"lines\":[{"),
            "a document with lines for " + images[i] + ": " + mine);
        // The same lines as the request's document, which keeps the detector's order, and
        // the same scores but for their last digits (the engine's models run at the
        // runtime's full optimisation level, the request's at the extended one).
        String mineScoreless = scoreless(expected[i]);
        String requestScoreless = scoreless(timeless(request));
        check(sorted(lineTexts(mine)).equals(sorted(lineTexts(request)))
                && mineScoreless.length() == requestScoreless.length(),
            "the request's lines for " + images[i] + " "
                + difference(mineScoreless, requestScoreless));
        check(sameScores(mine, request), "the request's scores for " + images[i]);
      }
      List<String> read = lineTexts(engine.detectText(columnsFile.toString()));
      List<String> truth = Files.readAllLines(Path.of(hello).resolveSibling("hello.txt"));
      check(read.equals(truth), "two columns read left column first: " + read);
      List<String> request =
          lineTexts(NativeLibrary.detectText(Example.config(models), columnsFile.toString()));
      check(sorted(request).equals(sorted(truth)) && !request.equals(truth),
          "the request keeps the detector's order on two columns: " + request);
      check(engine.detectText(dir.resolve("missing.png").toString()).isEmpty(),
          "a missing image gives the empty result");
      check(threw(() -> engine.detectText(notImage.toString())).equals("RuntimeException"),
          "a file that is no image throws RuntimeException");
      check(timeless(engine.detectText(hello)).equals(expected[0]),
          "the engine still reads after a failed call");
      check(threw(() -> engine.detectText(null)).equals("NullPointerException"),
          "a null path throws NullPointerException");
      check(engine.engines() == 1, "one caller at a time needs one native engine");
    }

    // Several threads at once: each document equals the one-thread document.
    final int callers = 4;
    try (OcrEngine engine = new OcrEngine(models, "en", 1)) {
      ExecutorService pool = Executors.newFixedThreadPool(callers);
      CountDownLatch start = new CountDownLatch(1);
      List<Future<String>> results = new ArrayList<>();
      List<Integer> which = new ArrayList<>();
      for (int round = 0; round < 3; round++) {
        for (int t = 0; t < callers; t++) {
          final int i = (round + t) % images.length;
          Callable<String> call = () -> {
            start.await();
            return engine.detectText(images[i]);
          };
          results.add(pool.submit(call));
          which.add(i);
        }
      }
      start.countDown();
      for (int k = 0; k < results.size(); k++) {
        String got = timeless(results.get(k).get());
        check(got.equals(expected[which.get(k)]),
            "call " + k + " from several threads equals the one-thread document "
                + difference(expected[which.get(k)], got));
      }
      pool.shutdown();
      check(engine.engines() >= 1 && engine.engines() <= callers,
          "at most one native engine per concurrent caller: " + engine.engines());
    }

    // Closing, and what the constructors refuse.
    OcrEngine engine = new OcrEngine(models, "de", 2);
    check(engine.detectText(hello).startsWith("{\"language\":\"de\""),
        "the document names the engine's language");
    // A path with a lone surrogate names no file: refused, never read as another name.
    check(threw(() -> engine.detectText(hello + "\uD83D")).equals("IllegalArgumentException"),
        "an image path with a lone surrogate throws IllegalArgumentException");
    check(threw(() -> new OcrEngine(models + "\uDC00")).equals("IllegalArgumentException"),
        "a model folder with a lone surrogate throws IllegalArgumentException");
    engine.close();
    engine.close();
    check(threw(() -> engine.detectText(hello)).equals("IllegalStateException"),
        "a closed engine throws IllegalStateException");
    check(threw(() -> new OcrEngine(dir.toString())).equals("IllegalArgumentException"),
        "a folder without models throws IllegalArgumentException");
    check(threw(() -> new OcrEngine(models, "en", 0)).equals("IllegalArgumentException"),
        "threads below 1 throws IllegalArgumentException");
    check(threw(() -> new OcrEngine(null)).equals("NullPointerException"),
        "a null folder throws NullPointerException");

    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
