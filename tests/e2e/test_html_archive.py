"""The browsable archive in a real browser: headless Chromium opens
index.html from disk, lists, filters, searches and opens sessions, shows a
saved image, and runs nothing a chat brings in."""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.webdriver.chrome.service import Service as ChromeService  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
SHOTS = Path(os.environ.get("QUORVEL_SCREENSHOT_DIR", "/tmp"))



def png(width, height):
    """A red PNG of the given size."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PNG = base64.b64encode(png(4, 4)).decode()

HOSTILE = (
    "Hostile <script>window.qvPwned = 1</script> and <img src=x onerror=\"window.qvPwned = 2\"> "
    "and [click me](javascript:window.qvPwned=3) and [data](data:text/html,<script>parent.qvPwned=4</script>)"
)


# A drawing that runs script every way SVG allows, if it is ever let run.
HOSTILE_SVG = (
    '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8" '
    'onload="document.title=\'pwned\'; window.qvPwned = 5">'
    '<script>document.title = "pwned"; window.qvPwned = 6;</script>'
    '<foreignObject width="8" height="8"><body xmlns="http://www.w3.org/1999/xhtml">'
    '<iframe src="javascript:parent.document.title=\'pwned\'"></iframe></body></foreignObject>'
    '<a xlink:href="javascript:document.title=\'pwned\'"><rect width="8" height="8" fill="blue"/></a>'
    '<circle cx="4" cy="4" r="3" fill="green"/></svg>'
)

# Typed as it stands: a Windows path, a web address, a database address and
# a terminal escape (shown as its picture).
TYPED = ("Open C:\\Users\\me\\.local and *this* then https://example.com/docs?a=1&b=2 "
         "or postgres://u@host/db\nsecond line \x1b[31mred")
TYPED_SHOWN = TYPED.replace("\x1b", "\u241b")

# A session over the size of one page; its last turn holds a word of its own.
LONG_TURNS = [("user" if i % 2 == 0 else "assistant", f"part {i} " + "filler words here\n" * 20000)
              for i in range(12)] + [("assistant", "The answer is wombatfinale.")]


def image_message(role, text, images, cwd=None):
    content = [{"type": "text", "text": text}]
    content += [{"type": "image", "source": {"type": "base64", "media_type": mime, "data": data}} for mime, data in images]
    line = {"type": role, "timestamp": "2024-06-01T09:00:00Z", "message": {"role": role, "content": content}}
    if cwd:
        line["cwd"] = cwd
    return line


def write_transcript(projects, project, session_id, lines):
    folder = Path(projects) / project
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{session_id}.jsonl").write_text("\n".join(json.dumps(line) for line in lines) + "\n",
                                                 encoding="utf-8")


def image_transcript(projects):
    folder = Path(projects) / "-home-dev-pics"
    folder.mkdir(parents=True, exist_ok=True)
    lines = [
        {"type": "custom-title", "customTitle": "Screenshot of the broken layout"},
        {
            "type": "user",
            "timestamp": "2024-02-03T09:00:00Z",
            "message": {
                "role": "user",
                "content": [
                    {"type": "text", "text": "what is wrong here"},
                    {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": PNG}},
                ],
            },
        },
        {"type": "assistant", "timestamp": "2024-02-03T09:00:05Z",
         "message": {"role": "assistant", "content": [{"type": "text", "text": "The grid overflows."}]}},
    ]
    (folder / "img-1.jsonl").write_text("\n".join(json.dumps(line) for line in lines) + "\n", encoding="utf-8")


@pytest.fixture(scope="module")
def archive(tmp_path_factory, quorvel_bin):
    if not (os.access(CHROMEDRIVER, os.X_OK) and os.access(CHROMIUM, os.X_OK)):
        pytest.skip("chromium and chromium-driver are not installed")
    root = tmp_path_factory.mktemp("archive")
    home = root / "home"
    home.mkdir()
    homegen.build_full_home(home)
    projects = home / ".claude" / "projects"
    homegen.claude_transcript(projects, "-home-dev-migrate", "mig-1",
                              [("user", "How did we fix the zanzibarquux migration?"),
                               ("assistant", "We ran it in **two** steps:\n\n```sql\nALTER TABLE t ADD c;\n```")],
                              start="2024-03-10T08:00")
    homegen.claude_transcript(projects, "-home-dev-evil", "evil-1", [("user", HOSTILE), ("assistant", "ok")],
                              start="2024-04-01T12:00")
    # Its text fills several of the search's text files; the word is in the last.
    homegen.claude_transcript(projects, "-home-dev-long", "long-1",
                              [("user", "Summarise this log."), ("assistant", "line of output\n" * 25000 + "quokkatail")],
                              start="2024-05-02T12:00")
    image_transcript(projects)
    svg = base64.b64encode(HOSTILE_SVG.encode()).decode()
    write_transcript(projects, "-home-dev-draw", "draw-1", [
        image_message("user", "what does this drawing do", [("image/svg+xml", svg), ("image/png", PNG)]),
        image_message("assistant", "It draws.", []),
    ])
    # A project, and a word, that are names of every object's prototype.
    write_transcript(projects, "-home-dev-proto", "proto-1", [
        image_message("user", "what is __proto__ for", [], cwd="__proto__"),
        image_message("assistant", "constructor and toString live there", [], cwd="__proto__"),
    ])
    homegen.claude_transcript(projects, "-home-dev-big", "big-1", LONG_TURNS, start="2024-07-01T12:00")
    homegen.claude_transcript(projects, "-home-dev-ops", "kube-1",
                              [("user", "How do I roll back a kubernetes deployment in C++ code with std::vector?"),
                               ("assistant", "Use kubectl rollout undo --to-revision=2. 日本語のテキストです")],
                              start="2024-08-01T12:00")
    homegen.claude_transcript(projects, "-home-dev-typed", "typed-1", [("user", TYPED), ("assistant", "Done.")],
                              start="2024-09-01T12:00")
    # A clock that was wrong, and one set far ahead.
    homegen.claude_transcript(projects, "-home-dev-old", "old-1", [("user", "epoch zero clock"), ("assistant", "ok")],
                              start="1970-01-01T00:00")
    homegen.claude_transcript(projects, "-home-dev-future", "future-1", [("user", "future clock"), ("assistant", "ok")],
                              start="2099-06-01T00:00")
    out = root / "out"
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "COLUMNS": "100", "LANG": "C.UTF-8"}
    r = subprocess.run([quorvel_bin, "export", "--yes", "--format", "html,json", "--screenshots", "--out", str(out)],
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    folders = list(out.glob("*_html"))
    assert len(folders) == 1, list(out.iterdir())
    sessions = json.loads(next(out.glob("*.json")).read_text(encoding="utf-8"))
    return folders[0], sessions


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,1000"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = ChromeService(executable_path=CHROMEDRIVER)
    driver = webdriver.Chrome(options=options, service=service)
    yield driver
    driver.quit()


def rows(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#list tbody tr")


def open_index(driver, folder):
    driver.get((folder / "index.html").as_uri())
    WebDriverWait(driver, 10).until(lambda d: len(rows(d)) > 0)


def search(driver, word):
    box = driver.find_element(By.ID, "q")
    box.clear()
    box.send_keys(word)
    shown = "\u201c" + word.lower() + "\u201d"  # the words as searched, lower-cased
    WebDriverWait(driver, 10).until(lambda d: shown in d.find_element(By.ID, "status").text)


def no_script_ran(driver):
    assert driver.execute_script("return window.qvPwned === undefined && (!window.parent || "
                                 "window.parent.qvPwned === undefined)")
    log = driver.get_log("browser")
    assert not [e for e in log if "qvPwned" in e["message"] or e["level"] == "SEVERE"], log


def test_index_lists_every_session_newest_first(browser, archive):
    folder, sessions = archive
    open_index(browser, folder)
    assert len(rows(browser)) == len(sessions)
    created = [r.find_element(By.CSS_SELECTOR, "td.when").text for r in rows(browser)]
    dated = [c for c in created if c]
    assert dated == sorted(dated, reverse=True)
    # Every session with a time shows it (a session without a created time
    # shows its first turn's).
    timed = [s for s in sessions if s["created"] or (s["turns"] and s["turns"][0].get("timestamp"))]
    assert len(dated) == len(timed)
    titles = [r.find_element(By.CSS_SELECTOR, "td.title").text for r in rows(browser)]
    assert "Screenshot of the broken layout" in titles
    assert "How did we fix the zanzibarquux migration?" in titles
    # The charts are drawn in the page, one bar per month.
    assert browser.find_elements(By.CSS_SELECTOR, "#months g.month[data-month='2024-03']")
    assert browser.find_elements(By.CSS_SELECTOR, "#projects g.project")
    # The labels under the months, as the browser lays them out, never run
    # into each other.
    boxes = browser.execute_script(
        "return Array.from(document.querySelectorAll('#months g.labels text')).map(function (t) {"
        "  var b = t.getBBox(); return [b.x, b.y, b.width, b.height, t.textContent]; })")
    assert len(boxes) >= 2
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            apart = a[0] + a[2] <= b[0] or b[0] + b[2] <= a[0] or a[1] + a[3] <= b[1] or b[1] + b[3] <= a[1]
            assert apart, (a, b)
    browser.save_screenshot(str(SHOTS / "qv16_index.png"))
    no_script_ran(browser)


def test_filter_by_source_and_month(browser, archive):
    folder, sessions = archive
    open_index(browser, folder)
    Select(browser.find_element(By.ID, "source")).select_by_value("claude-code-cli")
    claude = [s for s in sessions if s["source"] == "claude-code-cli"]
    WebDriverWait(browser, 5).until(lambda d: len(rows(d)) == len(claude))
    assert {r.find_element(By.CSS_SELECTOR, "td.src").text for r in rows(browser)} == {"claude-code-cli"}
    browser.find_element(By.CSS_SELECTOR, "#months g.month[data-month='2024-03'] rect.hit").click()
    WebDriverWait(browser, 5).until(lambda d: len(rows(d)) == 1)
    assert "zanzibarquux" in rows(browser)[0].text


def test_search_finds_the_one_session_and_opens_it(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    search(browser, "Zanzibarquux")
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#list .snippet mark"))
    found = rows(browser)
    assert len(found) == 1
    assert found[0].find_element(By.CSS_SELECTOR, ".snippet mark").text.lower() == "zanzibarquux"
    browser.save_screenshot(str(SHOTS / "qv16_search.png"))
    # Two words must both be in a session.
    search(browser, "zanzibarquux steps")
    assert len(rows(browser)) == 1
    search(browser, "zanzibarquux grid")
    assert len(rows(browser)) == 0
    search(browser, "zanzibarquux")
    rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.turn"))
    assert "zanzibarquux" in browser.find_element(By.TAG_NAME, "h1").text
    assert browser.find_element(By.CSS_SELECTOR, "pre code").text.strip() == "ALTER TABLE t ADD c;"
    assert browser.find_element(By.CSS_SELECTOR, "article.assistant strong").text == "two"


def test_search_shows_a_match_at_the_end_of_a_long_session(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    search(browser, "quokkatail")
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#list .snippet mark"))
    assert [r.find_element(By.CSS_SELECTOR, ".snippet mark").text for r in rows(browser)] == ["quokkatail"]


def test_session_page_shows_the_saved_image(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    search(browser, "layout")
    rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "figure img"))
    img = browser.find_element(By.CSS_SELECTOR, "figure img")
    WebDriverWait(browser, 5).until(lambda d: d.execute_script("return arguments[0].complete", img))
    assert browser.execute_script("return arguments[0].naturalWidth", img) == 4
    assert img.get_attribute("src").startswith((folder / "screenshots").as_uri())
    browser.save_screenshot(str(SHOTS / "qv16_session_image.png"))


def test_hostile_chat_runs_nothing(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    search(browser, "hostile")
    assert len(rows(browser)) == 1
    # The title and the snippet show the markup as text.
    assert "<script>" in rows(browser)[0].text
    no_script_ran(browser)
    rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.turn"))
    body = browser.find_element(By.CSS_SELECTOR, "article.user .body")
    assert "<script>window.qvPwned = 1</script>" in body.text
    assert "onerror" in body.text
    # The archive's own script (it writes the times) is the only one.
    assert [e.get_attribute("src") for e in browser.find_elements(By.TAG_NAME, "script")] == [
        (folder / "assets" / "archive.js").as_uri()]
    assert not browser.find_elements(By.CSS_SELECTOR, "img, iframe, a[href^='javascript'], a[href^='data']")
    for link in body.find_elements(By.TAG_NAME, "a"):
        link.click()
    browser.save_screenshot(str(SHOTS / "qv16_session_hostile.png"))
    no_script_ran(browser)


def test_images_open_nothing_of_their_own(browser, archive):
    """Every image of a hostile session is clicked: none is a link, nothing
    runs and no other document opens. The saved drawing itself, opened
    directly, runs nothing either."""
    folder, _ = archive
    open_index(browser, folder)
    search(browser, "drawing")
    rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
    WebDriverWait(browser, 5).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "figure img")) == 2)
    page, title, windows = browser.current_url, browser.title, browser.window_handles
    assert not browser.find_elements(By.CSS_SELECTOR, "a[href*='screenshots']")
    for img in browser.find_elements(By.CSS_SELECTOR, "figure img"):
        WebDriverWait(browser, 5).until(lambda d: d.execute_script("return arguments[0].complete", img))
        assert browser.execute_script("return arguments[0].naturalWidth", img) > 0
        img.click()
    assert browser.title == title and browser.current_url == page and browser.window_handles == windows
    no_script_ran(browser)
    drawings = list((folder / "screenshots").glob("*.svg"))
    assert len(drawings) == 1
    kept = drawings[0].read_text(encoding="utf-8")
    for gone in ("script", "onload", "foreignObject", "javascript", "iframe"):
        assert gone not in kept
    assert "<circle" in kept
    browser.get(drawings[0].as_uri())
    assert browser.title != "pwned"
    no_script_ran(browser)


def test_prototype_names_are_words_and_projects(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    projects = [o.get_attribute("value") for o in browser.find_elements(By.CSS_SELECTOR, "#project option")]
    assert "__proto__" in projects
    Select(browser.find_element(By.ID, "project")).select_by_value("__proto__")
    WebDriverWait(browser, 5).until(lambda d: len(rows(d)) == 1)
    assert "what is __proto__ for" in rows(browser)[0].text
    for word in ("__proto__", "constructor", "tostring"):
        open_index(browser, folder)
        search(browser, word)
        WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#list .snippet mark"))
        assert len(rows(browser)) == 1, word
        assert "__proto__" in rows(browser)[0].text
    no_script_ran(browser)


def test_a_long_session_opens_in_pages(browser, archive):
    folder, _ = archive
    pages = sorted((folder / "sessions").glob("*-*.html"))
    assert pages, "the long session was not cut into pages"
    assert all(p.stat().st_size <= 2 << 20 for p in (folder / "sessions").glob("*.html"))
    open_index(browser, folder)
    search(browser, "wombatfinale")
    assert len(rows(browser)) == 1
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#list .snippet mark"))
    rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.turn"))
    last = browser.current_url.split("#")[0]
    assert last.endswith(f"-{len(pages) + 1}.html"), last
    assert "wombatfinale" in browser.find_element(By.TAG_NAME, "main").text
    assert not browser.find_elements(By.CSS_SELECTOR, "nav.pages a[rel='next']")
    # Back to the first page one step at a time, and forward again.
    for _ in pages:
        browser.find_element(By.CSS_SELECTOR, "nav.pages a[rel='prev']").click()
        WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.turn"))
    assert not browser.find_elements(By.CSS_SELECTOR, "nav.pages a[rel='prev']")
    assert browser.find_element(By.CSS_SELECTOR, "nav.pages [aria-current]").text == "1"
    assert "part 0 " in browser.find_element(By.CSS_SELECTOR, "article.turn").text
    browser.find_element(By.CSS_SELECTOR, "nav.pages a[rel='next']").click()
    WebDriverWait(browser, 10).until(
        lambda d: d.find_element(By.CSS_SELECTOR, "nav.pages [aria-current]").text == "2")
    no_script_ran(browser)


def test_search_finds_words_by_their_start_code_and_phrases(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    for query, found in (("kube", ["kubernetes"]), ("KUBE", ["kubernetes"]), ("C++", ["C++"]),
                         ("std::vector", ["std::vector"]), ("--to-revision", ["--to-revision"]),
                         ('"roll back"', ["roll back"]), ("kube -kubectl", []), ('"back roll"', []),
                         ("rollout -zanzibarquux", ["rollout"]), ("テキスト", ["テキスト"]),
                         ("本", ["本"])):
        search(browser, query)
        if found:
            WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#list .snippet mark"))
        assert [r.find_element(By.CSS_SELECTOR, ".snippet mark").text for r in rows(browser)] == found, query
    no_script_ran(browser)


def test_search_box_on_top_and_query_kept_on_back_and_reload(browser, archive):
    folder, _ = archive
    browser.set_window_size(1280, 900)
    try:
        open_index(browser, folder)
        box = browser.find_element(By.ID, "q")
        assert box.rect["y"] < browser.find_element(By.ID, "months").rect["y"]
        search(browser, "kube")
        assert len(rows(browser)) == 1
        # The answer shows without scrolling.
        assert rows(browser)[0].rect["y"] + rows(browser)[0].rect["height"] <= 900 - 100
        WebDriverWait(browser, 5).until(lambda d: d.current_url.endswith("#q=kube"))
        Select(browser.find_element(By.ID, "source")).select_by_value("claude-code-cli")
        WebDriverWait(browser, 5).until(lambda d: "source=claude-code-cli" in d.current_url)
        rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
        WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.turn"))
        for step in (browser.back, browser.refresh):
            step()
            WebDriverWait(browser, 5).until(
                lambda d: len(rows(d)) == 1 and "kube" in d.find_element(By.ID, "status").text)
            assert browser.find_element(By.ID, "q").get_attribute("value") == "kube"
            assert Select(browser.find_element(By.ID, "source")).first_selected_option.get_attribute("value") == \
                "claude-code-cli"
            assert "kubernetes" in rows(browser)[0].text
        # A query with every kind of character comes back whole.
        search(browser, 'a&b=c #xy "yy zz"')
        browser.refresh()
        WebDriverWait(browser, 5).until(lambda d: d.find_element(By.ID, "status").text)
        assert browser.find_element(By.ID, "q").get_attribute("value") == 'a&b=c #xy "yy zz"'
    finally:
        browser.set_window_size(1280, 1000)


def test_odd_dates_do_not_stretch_the_month_chart(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    chart = browser.find_element(By.ID, "months")
    assert chart.rect["width"] <= 1300
    months = [g.get_attribute("data-month") for g in browser.find_elements(By.CSS_SELECTOR, "#months g.month")]
    assert months[-1] == "odd" and min(months[:-1]) >= "2015-01", months
    odd = browser.find_element(By.CSS_SELECTOR, "#months g.month[data-month='odd']")
    assert "2 sessions" in odd.find_element(By.TAG_NAME, "title").get_attribute("textContent")
    odd.find_element(By.CSS_SELECTOR, "rect.hit").click()
    WebDriverWait(browser, 5).until(lambda d: len(rows(d)) == 2)
    assert {r.find_element(By.CSS_SELECTOR, "td.when").text[:4] for r in rows(browser)} == {"1970", "2099"}
    # Times are shown in one short form.
    assert rows(browser)[0].find_element(By.CSS_SELECTOR, "td.when").text == "2099-06-01 00:00"
    browser.save_screenshot(str(SHOTS / "qv16_odd_dates.png"))


def test_user_text_is_shown_as_typed(browser, archive):
    folder, _ = archive
    open_index(browser, folder)
    search(browser, "postgres")
    rows(browser)[0].find_element(By.CSS_SELECTOR, "td.title a").click()
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.turn"))
    body = browser.find_element(By.CSS_SELECTOR, "article.user .body")
    assert body.get_attribute("textContent") == TYPED_SHOWN
    assert body.text.splitlines()[1].startswith("second line")
    links = body.find_elements(By.TAG_NAME, "a")
    assert [a.get_attribute("href") for a in links] == ["https://example.com/docs?a=1&b=2"]
    assert not body.find_elements(By.CSS_SELECTOR, "em, a[href^='mailto']")
    mark = body.find_element(By.CSS_SELECTOR, "span.ctl")
    assert mark.get_attribute("title") == "escape"
    drawn = browser.execute_script(
        "var s = getComputedStyle(arguments[0], '::before'); return [s.content, s.borderTopStyle];", mark)
    assert drawn == ['"ESC"', "solid"]
    # The turn's time, written in the reader's time zone (UTC here).
    assert browser.find_element(By.CSS_SELECTOR, "article.user time").text == "2024-09-01 12:00"
    browser.save_screenshot(str(SHOTS / "qv16_typed.png"))
    no_script_ran(browser)
