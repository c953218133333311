#!/usr/bin/env python3
"""The board in a real browser: headless Chromium (Selenium and
chromedriver from Debian) on a page served by flamedesk-board, fed by a real
Mosquitto on a free loopback port and a flamedesk-gateway polling two
simulated lines. One browser session walks through: every detector shown
within 2 s of opening, a scripted alarm on the page within 1 s of its event
with the summary counting it, an acknowledgement clicked on the page
published on the condition's ack topic and the gateway's retained
condition (the gateway keeps its journal) turned acked with the
operator's name, the gateway killed turning its
detectors unknown, and a wrong password answered 401.

  board_browser.py BIN_DIR [--screenshots DIR]

With --screenshots the page is also photographed (a desktop and a phone
width) into DIR for the documentation."""
import base64, json, os, signal, socket, subprocess, sys, tempfile, time, urllib.request, urllib.error

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = "testsite"
USERS = ("operator:$7$101$q3S2l+INHsgop07n$G7mTdBVhZAbsBr1Eo9PPUHrb2xOcNIzlrgv4KUM+NkxE4QC60tbV4XBVfO8HC7RQmRTat++"
         "tyNaoDBh8S9kSMQ==\n")  # operator / fire-watch, as mosquitto_passwd writes it
AUTH = "Basic " + base64.b64encode(b"operator:fire-watch").decode()
failures = []


def check(ok, what):
    print(("PASS " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


class Subscriber:
    """mosquitto_sub with the receive time of every message (%U)."""

    def __init__(self, port, topic):
        self.path = tempfile.mktemp()
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-h", "127.0.0.1", "-q", "1", "-t", topic,
                                      "-F", "%U %t %p"], stdout=self.out, stderr=subprocess.DEVNULL)

    def lines(self):
        with open(self.path) as f:
            return [l.rstrip("\n").split(" ", 2) for l in f if l.count(" ") >= 2]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        os.unlink(self.path)


def until(condition, seconds, step=0.02):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def main():
    bin_dir = sys.argv[1]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    work = tempfile.mkdtemp(prefix="board-test-")
    procs = []
    driver = None
    try:
        # The browser starts first: it is the slowest to come up.
        opts = webdriver.ChromeOptions()
        opts.binary_location = "/usr/bin/chromium"
        for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,900",
                  "--user-data-dir=" + os.path.join(work, "chromium")]:
            opts.add_argument(a)
        import threading
        holder = {}
        starter = threading.Thread(target=lambda: holder.update(
            d=webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)))
        starter.start()

        broker_port, http_port = free_port(), free_port()
        with open(os.path.join(work, "mosquitto.conf"), "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % broker_port)
        procs.append(subprocess.Popen(["mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        check(wait_port(broker_port, 5), "the broker listens")
        states = Subscriber(broker_port, "flamedesk/%s/#" % SITE)
        users = os.path.join(work, "users")
        with open(users, "w") as f:
            f.write(USERS)
        os.chmod(users, 0o600)
        scenario = os.path.join(HERE, "board-site.json")
        gateway = subprocess.Popen([os.path.join(bin_dir, "flamedesk-gateway"), "--line", "A=simulate:" + scenario,
                                    "--line", "B=simulate:" + scenario, "--addresses", "1-3", "--broker",
                                    "127.0.0.1:%d" % broker_port, "--site", SITE, "--data-dir",
                                    os.path.join(work, "data"), "--journal", "--allow-acks"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(gateway)
        gateway_started = time.monotonic()
        board = subprocess.Popen([os.path.join(bin_dir, "flamedesk-board"), "--broker", "127.0.0.1:%d" % broker_port,
                                  "--site", SITE, "--http", "127.0.0.1:%d" % http_port, "--http-users", users,
                                  "--allow-acks"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(board)
        check(wait_port(http_port, 5), "the board serves its page")

        # A wrong password is refused; the right one gets the page.
        def status(auth):
            request = urllib.request.Request("http://127.0.0.1:%d/" % http_port, headers={"Authorization": auth})
            try:
                return urllib.request.urlopen(request, timeout=2).status
            except urllib.error.HTTPError as e:
                return e.code
        wrong = "Basic " + base64.b64encode(b"operator:fire-watch!").decode()
        check(status(wrong) == 401, "a wrong password gets 401")
        check(status("") == 401, "no password gets 401")
        check(status(AUTH) == 200, "the right password gets the page")

        # Every detector of both lines is published before the page opens.
        want = {"%s/%d" % (l, a) for l in "AB" for a in (1, 2, 3)}
        published = lambda: {t.split("/")[2] + "/" + t.split("/")[3] for _, t, _ in states.lines() if t.endswith("/state")}
        check(until(lambda: want <= published(), 6), "the gateway published all six states")

        starter.join()
        driver = holder["d"]
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": AUTH}})
        opened = time.monotonic()
        driver.get("http://127.0.0.1:%d/" % http_port)
        rows = lambda: {e.get_attribute("data-key") for e in driver.find_elements(By.CSS_SELECTOR, "tr[data-key]")}
        shown = until(lambda: want <= rows(), 2)
        check(bool(shown), "all six detectors shown within 2 s of opening (%.2f s)" % (time.monotonic() - opened))
        if not shown:
            print("page: %r\nconsole: %r" % (driver.find_element(By.TAG_NAME, "body").text[:500],
                                              driver.get_log("browser")), flush=True)
            raise SystemExit(1)
        cls = lambda key: driver.execute_script(
            "const r = document.querySelector('tr[data-key=\"' + arguments[0] + '\"]'); return r && r.dataset['class'];", key)
        count = lambda key: int(driver.execute_script(
            "return document.querySelector('#summary [data-class=\"' + arguments[0] + '\"] b').textContent;", key))
        check(cls("A/3") == "warning" and count("warning") == 2, "W9 shown as a warning, two in the summary")
        check(count("alarm") == 0, "no alarm before the script's")

        # The scripted alarm (4 s after the gateway's start) on the page.
        seen = until(lambda: cls("A/2") == "alarm" and cls("B/2") == "alarm", 8 - (time.monotonic() - gateway_started), 0.005)
        page_time = time.time()
        events = [float(u) for u, t, p in states.lines() if t == "flamedesk/%s/A/2/event" % SITE and '"A1"' in p]
        check(bool(seen) and bool(events), "the scripted alarm reached the page")
        if seen and events:
            check(page_time - events[0] <= 1.0, "the alarm on the page %.0f ms after its event (at most 1 s)" %
                  ((page_time - events[0]) * 1000))
        check(count("alarm") == 2 and count("warning") == 2, "the summary counts the two alarms")
        row = driver.find_element(By.CSS_SELECTOR, 'tr[data-key="A/2"] td.status')
        check("A1" in row.text and row.value_of_css_property("background-color") == "rgba(255, 0, 0, 1)",
              "the alarm in its words on red (%r)" % row.text)

        # The gateway's own condition of that alarm, unacknowledged; its
        # acknowledgement clicked on the page goes out on the ack topic with
        # the operator's name, and the gateway retains the condition acked.
        acks = Subscriber(broker_port, "flamedesk/%s/+/+/condition/+/+" % SITE)
        button = until(lambda: driver.find_elements(By.CSS_SELECTOR, 'li[data-key="A/2/alarm"] button.ack'), 2)
        # Unacknowledged: the two alarms and the two warnings.
        check(bool(button) and count("unacked") == 4,
              "the gateway's unacknowledged conditions shown with their buttons, counted (%d)" % count("unacked"))
        op = driver.find_element(By.ID, "operator")
        op.send_keys("Ann Example")
        driver.execute_script("arguments[0].dispatchEvent(new Event('change'))", op)
        if shots:
            driver.save_screenshot(os.path.join(shots, "board-desktop.png"))
        if button:
            button[0].click()
        sent = until(lambda: [p for _, t, p in acks.lines() if t == "flamedesk/%s/A/2/condition/alarm/ack" % SITE], 2)
        check(sent == ['{"comment":"","user":"Ann Example"}'], "the acknowledgement published as %r" % sent)
        condition_topic = "flamedesk/%s/A/2/condition/alarm" % SITE
        last_condition = lambda: ([json.loads(p) for _, t, p in states.lines() if t == condition_topic] or [{}])[-1]
        acked = until(lambda: last_condition().get("state") == "acked", 1)
        check(bool(acked) and last_condition().get("ackedBy") == "Ann Example",
              "the gateway's retained condition acknowledged by Ann Example (%r)" % last_condition())
        check(until(lambda: count("unacked") == 3, 1), "the summary counts one unacknowledged condition fewer")
        check(driver.execute_script("return localStorage.getItem('flamedesk.operator')") == "Ann Example",
              "the operator's name kept in the browser")
        acks.stop()
        if shots:
            driver.set_window_size(390, 1200)
            time.sleep(0.3)
            driver.save_screenshot(os.path.join(shots, "board-phone.png"))
            driver.set_window_size(1280, 900)

        # The gateway dies: its last will turns every detector unknown.
        gateway.send_signal(signal.SIGKILL)
        gateway.wait()
        killed = time.monotonic()
        unknown = until(lambda: all(cls(k) == "unknown" for k in want), 3)
        check(bool(unknown), "all detectors unknown %.2f s after the gateway was killed" % (time.monotonic() - killed))
        check(count("unknown") == 6 and count("alarm") == 0, "the summary counts six unknown, no alarm")
        check("A1" not in driver.find_element(By.CSS_SELECTOR, 'tr[data-key="A/2"] td.status').text,
              "the last alarm is not shown as the state")
        states.stop()
    finally:
        if driver:
            driver.quit()
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run(["rm", "-rf", work])
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
