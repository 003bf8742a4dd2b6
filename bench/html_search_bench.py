#!/usr/bin/python3
"""Times an HTML archive in headless Chromium, as a person uses it: opening
index.html from disk until the list shows, and each query from the moment
the search runs until the matching sessions are listed and until the match
in context shows beside each listed session in view.

    bench/html_search_bench.py ARCHIVE_FOLDER WORD [WORD ...]

Needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh).
"""

import argparse
import json
import shutil
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# Runs the query as typing does (without the typing pause) and reports, in
# milliseconds from the start, when the list shows the hits and when every
# listed row has its snippet (or the text files it needs have all loaded).
QUERY = r"""
var word = arguments[0], done = arguments[arguments.length - 1];
var t0 = performance.now(), listed = null, status = document.getElementById("status");
var before = status.textContent;
function inView() {
  return Array.from(document.querySelectorAll("#list tbody tr")).filter(function (tr) {
    return tr.getBoundingClientRect().top < window.innerHeight;
  });
}
function check() {
  var now = performance.now();
  if (listed === null && status.textContent !== before && status.textContent.indexOf(word) >= 0) listed = now - t0;
  var shown = inView();
  if (listed !== null && shown.every(function (tr) { return tr.querySelector(".snippet"); }) || now - t0 > 30000) {
    done({listed: listed, snippets: now - t0, rows: document.querySelectorAll("#list tbody tr").length,
          in_view: shown.length, status: status.textContent});
    return;
  }
  requestAnimationFrame(check);
}
var q = document.getElementById("q");
q.value = word;
q.dispatchEvent(new Event("input"));
// The page waits 150 ms after the last key before it searches; that pause
// is the typist's, not the search's.
t0 += 150;
requestAnimationFrame(check);
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("archive", type=Path)
    ap.add_argument("words", nargs="+")
    ap.add_argument("--screenshot", type=Path, help="save the index page as it first shows to this PNG file")
    args = ap.parse_args()
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,1000"):
        options.add_argument(arg)
    service = ChromeService(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_script_timeout(60)
    try:
        for word in args.words:
            # A fresh page for each query, so that no data file is cached in
            # the page from the one before.
            t0 = time.monotonic()
            driver.get((args.archive.resolve() / "index.html").as_uri())
            WebDriverWait(driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#list tbody tr"))
            load = time.monotonic() - t0
            # The list is drawn when the document's scripts have run: the
            # page's own clock, from the navigation on.
            nav = driver.execute_script(
                "var n = performance.getEntriesByType('navigation')[0];"
                "return [n.domContentLoadedEventEnd, n.loadEventEnd];")
            if args.screenshot and word == args.words[0]:
                driver.save_screenshot(str(args.screenshot))
            r = driver.execute_async_script(QUERY, word)
            print(json.dumps({"word": word, "load_ms": round(load * 1000), "listed_in_page_ms": round(nav[0]),
                              "page_loaded_ms": round(nav[1]), "listed_ms": round(r["listed"] or -1),
                              "snippets_ms": round(r["snippets"] or -1), "rows": r["rows"], "in_view": r["in_view"], "status": r["status"]},
                             ensure_ascii=False))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
