"""The report's web page in a real browser.

Makes a small classification run (synthetic pages -> lbp -> svm-inputs ->
svmeval -> report), opens report.html from a file:// address in headless
Chromium over the DevTools protocol and checks that it loads without console
errors, that its tables carry the text report's numbers, that a click on a
cell shows that cell's thumbnails, and that a screenshot of it is not blank.
The screenshot (and a printed PDF) are left in --out.

Exit status 77 (a skip for ctest) when no browser or no websocket module is
installed.
"""
import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_pages  # noqa: E402

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def browser_path():
    for name in ("chromium", "chromium-headless-shell", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


# ---- the run -----------------------------------------------------------------

def make_run(qxfolio, svmeval, work, classes, pages):
    report_pages.make_pages(os.path.join(work, "scans"), classes, pages)
    def run(*args):
        return subprocess.run(args, cwd=work, capture_output=True, text=True)
    assert run(qxfolio, "lbp", "--size", "64", "--matrix", "features.csv", "scans").returncode == 0
    with open(os.path.join(work, "labels.csv"), "w") as f:
        for folder in sorted(os.listdir(os.path.join(work, "scans"))):
            for page in sorted(os.listdir(os.path.join(work, "scans", folder))):
                f.write("scans/%s/%s,%s\n" % (folder, page, folder))
    r = run(qxfolio, "svm-inputs", "--labels", "labels.csv", "--seed", "7", "--scale", "features.csv")
    assert r.returncode == 0, r.stderr
    run(svmeval)  # exits 1 by design
    r = run(qxfolio, "report", "tmp.txt", "--html", "report.html", "--png", "confusion.png")
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return r.stdout


def parse_text_report(text):
    """The text report's numbers: per class accuracy/precision/recall/f1/support, overall, counts."""
    sections = text.split("\n\n")
    accuracy, overall = {}, None
    for line in sections[0].splitlines()[1:]:
        f = line.split("\t")
        if f[0] == "overall":
            overall = f[1]
        elif f[0].isdigit():
            accuracy[int(f[0])] = f[1]
    metrics = {}
    for line in sections[1].splitlines()[1:]:
        f = line.split("\t")
        metrics[int(f[0])] = f[1:5]
    counts = [[int(v) for v in line.split("\t")[1:]] for line in sections[2].splitlines()[1:]]
    return accuracy, overall, metrics, counts


# ---- the browser ----------------------------------------------------------------

class DevTools:
    """One page of a headless Chromium, spoken to over its DevTools socket."""

    def __init__(self, exe, profile):
        import websocket
        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
             "--disable-dev-shm-usage",
             "--remote-debugging-port=0", "--remote-allow-origins=*", "--user-data-dir=" + profile,
             "--window-size=1200,900", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            if time.time() > deadline or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("the browser did not start")
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10))
        page = next(t for t in targets if t["type"] == "page")
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def close(self):
        if getattr(self, "ws", None):
            self.ws.close()
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(self.proc.pid, signal.SIGKILL)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]
            self.events.append(message)

    def wait_for(self, method, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    return self.events.pop(i)
            self.events.append(json.loads(self.ws.recv()))
        raise RuntimeError("no " + method)

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def click(self, selector):
        """A real mouse click at the middle of the element."""
        box = self.js("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
                      " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()"
                      % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def errors(self):
        found = []
        for e in self.events:
            m, p = e.get("method"), e.get("params", {})
            if m == "Runtime.exceptionThrown":
                found.append(p["exceptionDetails"].get("text", "exception"))
            elif m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                found.append(str(p.get("args")))
            elif m == "Log.entryAdded" and p["entry"].get("level") == "error":
                found.append(p["entry"].get("text"))
        return found


# ---- the checks -----------------------------------------------------------------

READ_TABLES = """(() => {
  const t = document.getElementById('confusion');
  const cells = {};
  for (const tr of t.tBodies[0].rows) for (const td of tr.querySelectorAll('td'))
    cells[tr.dataset.k + ',' + td.dataset.k] = td.classList.contains('none') ? null :
      [td.firstChild.textContent, td.querySelector('.share').textContent];
  const metrics = {};
  for (const tr of document.getElementById('metrics').tBodies[0].rows)
    metrics[tr.cells[0].textContent] = Array.from(tr.cells).slice(2).map(c => c.textContent);
  return {cells, metrics, overall: document.getElementById('overall').textContent,
          head: Array.from(t.tHead.rows[0].cells).slice(1).map(c => c.textContent)};
})()"""

SHOWN = """(() => Array.from(document.querySelectorAll('.group')).filter(g => g.offsetParent !== null).map(g => ({
  actual: g.dataset.actual, predicted: g.dataset.predicted,
  images: Array.from(g.querySelectorAll('img')).map(i => i.complete && i.naturalWidth > 0),
  captions: Array.from(g.querySelectorAll('figcaption')).map(c => c.textContent)})))()"""


def check(args, text, html_path, failures):
    accuracy, overall, metrics, counts = parse_text_report(text)
    k = len(counts)
    profile = tempfile.mkdtemp(prefix="qxfolio-chromium-")
    browser = DevTools(args.browser, profile)
    try:
        for domain in ("Runtime.enable", "Log.enable", "Page.enable"):
            browser.call(domain)
        browser.call("Page.navigate", url="file://" + os.path.abspath(html_path))
        browser.wait_for("Page.loadEventFired")

        page = browser.js(READ_TABLES)
        if page["overall"] != overall:
            failures.append("overall %s on the page, %s in the text" % (page["overall"], overall))
        for i in range(k):
            n = sum(counts[i])
            for j in range(k):
                want = None if n == 0 else [str(counts[i][j]), "%.4f" % (counts[i][j] / n)]
                if page["cells"]["%d,%d" % (i, j)] != want:
                    failures.append("cell %d,%d: page %s, text %s" % (i, j, page["cells"]["%d,%d" % (i, j)], want))
            if n and page["cells"]["%d,%d" % (i, i)][1] != accuracy[i + 1]:
                failures.append("class %d: accuracy %s in the text" % (i + 1, accuracy[i + 1]))
            if page["metrics"][str(i + 1)] != metrics[i + 1]:
                failures.append("class %d metrics: page %s, text %s" % (i + 1, page["metrics"][str(i + 1)],
                                                                          metrics[i + 1]))

        # Ordering by name moves the columns (and rows) together.
        browser.click('.controls button[data-sort="name"]')
        head = browser.js(READ_TABLES)["head"]
        names = [h.split(" ", 1)[1] for h in head]
        if names != sorted(names):
            failures.append("ordered by name, the columns read %s" % names)
        browser.click('.controls button[data-sort="number"]')

        # A click on the busiest misclassified cell shows exactly its pages.
        wrong = [(counts[i][j], i, j) for i in range(k) for j in range(k) if i != j and counts[i][j]]
        if not wrong:
            failures.append("the run has no misclassified page to click")
        else:
            n, a, p = max(wrong)
            browser.click('#confusion tr[data-k="%d"] td[data-k="%d"]' % (a, p))
            time.sleep(0.2)
            shown = browser.js(SHOWN)
            if len(shown) != 1 or (shown[0]["actual"], shown[0]["predicted"]) != (str(a), str(p)):
                failures.append("after the click on cell %d,%d the page shows %s" % (a, p, shown))
            elif len(shown[0]["images"]) != n or not all(shown[0]["images"]):
                failures.append("cell %d,%d: %d pages, %s thumbnails loaded" % (a, p, n, shown[0]["images"]))
            note = browser.js("document.getElementById('pages-note').textContent")
            if ("%d page" % n) not in note:
                failures.append("the note says %r" % note)

        size = browser.call("Page.getLayoutMetrics")["cssContentSize"]
        clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}
        shot = base64.b64decode(browser.call("Page.captureScreenshot", format="png", clip=clip,
                                             captureBeyondViewport=True)["data"])
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "report.png"), "wb") as f:
            f.write(shot)
        # Not blank: the library's own statistics of the picture.
        stats = subprocess.run([args.qxfolio, "stats", os.path.join(args.out, "report.png")],
                               capture_output=True, text=True).stdout.splitlines()
        spread = [float(line.split("\t")[3]) for line in stats[1:4]] if len(stats) >= 4 else [0.0]
        if min(spread) < 10:
            failures.append("the screenshot looks blank (standard deviations %s)" % spread)
        pdf = base64.b64decode(browser.call("Page.printToPDF", printBackground=True)["data"])
        with open(os.path.join(args.out, "report.pdf"), "wb") as f:
            f.write(pdf)
        if not pdf.startswith(b"%PDF"):
            failures.append("printing gave no PDF")

        errors = browser.errors()
        if errors:
            failures.append("console errors: %s" % errors)
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxfolio", required=True)
    parser.add_argument("--svmeval", required=True)
    parser.add_argument("--out", required=True, help="folder for the screenshot, the PDF and the run")
    parser.add_argument("--classes", type=int, default=4)
    parser.add_argument("--pages", type=int, default=16, help="pages per class")
    parser.add_argument("--browser", default=browser_path())
    args = parser.parse_args()
    args.qxfolio, args.svmeval = os.path.abspath(args.qxfolio), os.path.abspath(args.svmeval)
    if not args.browser:
        skip("no Chromium installed (Debian package chromium, listed in scripts/deps/report.txt)")
    try:
        import websocket  # noqa: F401
    except ImportError:
        skip("no websocket module (Debian package python3-websocket)")

    work = os.path.join(args.out, "run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    text = make_run(args.qxfolio, args.svmeval, work, args.classes, args.pages)
    failures = []
    check(args, text, os.path.join(work, "report.html"), failures)
    for f in failures:
        print("FAILED: " + f)
    print("screenshot: " + os.path.join(args.out, "report.png"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
