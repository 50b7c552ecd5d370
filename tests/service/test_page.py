#!/usr/bin/python3
"""The web page of `ardux-ocr --serve` in headless Chromium (Debian's
chromium and chromium-driver, driven by Selenium): a sample is chosen in the
file input, the line and word boxes appear over the page, the text shown
reads the sample, a word tells its score on hover.

usage: test_page.py SCREENSHOT.png   (exit 77: Chromium or Selenium missing)
"""
import os
import shutil
import sys
import tempfile

from serving import SAMPLE, SAMPLE_TEXT, Server, word_f1

SKIP = 77


def main():
    screenshot = sys.argv[1]
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as DriverService
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        webdriver = None
    missing = [name for name, found in [("chromium", chromium), ("chromium-driver", driver_path),
                                        ("python3-selenium", webdriver)] if not found]
    if missing:
        print("SKIP: the browser test needs Debian's " + ", ".join(missing) +
              " (scripts/install-deps.sh installs them)")
        return SKIP
    # Selenium talks to its driver on the loopback: no proxy in between.
    for name in ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]:
        os.environ.pop(name, None)

    server = Server("--threads", "1")
    profile = tempfile.mkdtemp(prefix="ardux-chromium-")
    browser = None
    try:
        downloads = os.path.join(profile, "downloads")
        os.mkdir(downloads)
        options = webdriver.ChromeOptions()
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
        options.binary_location = chromium
        for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--no-proxy-server", "--window-size=1400,1000", f"--user-data-dir={profile}"]:
            options.add_argument(arg)
        browser = webdriver.Chrome(service=DriverService(driver_path), options=options)
        browser.get(f"http://127.0.0.1:{server.port}/")
        WebDriverWait(browser, 30).until(
            lambda b: b.find_elements(By.CSS_SELECTOR, "#lang option"))
        languages = [o.get_attribute("value")
                     for o in browser.find_elements(By.CSS_SELECTOR, "#lang option")]
        assert languages[0] == "en", languages

        browser.find_element(By.ID, "file").send_keys(os.path.abspath(SAMPLE))
        WebDriverWait(browser, 120).until(
            lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-state")
            in ("done", "error"))
        body = browser.find_element(By.TAG_NAME, "body")
        status = browser.find_element(By.ID, "status").text
        assert body.get_attribute("data-state") == "done", status

        with open(SAMPLE_TEXT, encoding="utf-8") as f:
            truth = f.read()
        shown = browser.find_element(By.ID, "text").get_attribute("value")
        assert word_f1(truth, shown) >= 0.97, shown
        boxes = browser.find_element(By.ID, "boxes")
        lines = len(browser.find_elements(By.CSS_SELECTOR, "#boxes polygon.line"))
        words = browser.find_elements(By.CSS_SELECTOR, "#boxes polygon.word")
        assert lines == len(truth.splitlines()) == int(boxes.get_attribute("data-lines")), lines
        assert len(words) >= len(truth.split()) - 2, len(words)
        # The boxes lie over the page image as drawn.
        image = browser.find_element(By.ID, "page")
        assert image.get_property("naturalWidth") == 1100, image.get_property("naturalWidth")
        assert abs(boxes.size["width"] - image.size["width"]) <= 1, (boxes.size, image.size)

        fox = next(w for w in words if w.get_attribute("data-word") == "fox")
        ActionChains(browser).move_to_element(fox).perform()
        WebDriverWait(browser, 10).until(
            lambda b: "fox" in b.find_element(By.ID, "hover").text)
        hover = browser.find_element(By.ID, "hover").text
        score = float(hover.rsplit("score", 1)[1])
        assert 0.0 < score <= 1.0, hover
        links = [a.get_attribute("data-format")
                 for a in browser.find_elements(By.CSS_SELECTOR, "#downloads a")]
        assert links == ["txt", "json", "hocr", "alto", "tsv", "pdf"], links

        # A download link posts the file again and saves the answer.
        browser.find_element(By.CSS_SELECTOR, '#downloads a[data-format="txt"]').click()
        saved = os.path.join(downloads, "hello.txt")
        WebDriverWait(browser, 60).until(lambda b: os.path.exists(saved))
        with open(saved, encoding="utf-8") as f:
            assert word_f1(truth, f.read()) >= 0.97

        browser.save_screenshot(screenshot)
        print(f"ok: {lines} lines, {len(words)} words boxed; hover says {hover!r}; "
              f"screenshot {screenshot}")
    finally:
        if browser is not None:
            browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
        code = server.stop()
    assert code == 0, f"the server exited with {code}"
    return 0


if __name__ == "__main__":
    sys.exit(main())
