// The web inbox in a real browser: the system's Chromium, headless, driven by puppeteer-core.
// It starts tavro-engine with --web and web_component_peer (a component on the real driver),
// opens the page, and checks that a message the component sends appears and turns "delivered"
// without a reload, that markup in a message shows as text and runs nothing, that a reply typed
// on the page reaches the component's OnSMSReceived, that a fault switch on the page changes what
// the component sees, and that bidirectional controls in a message show as marks in a text laid
// out on its own. Last it saves a picture of the inbox.
//
//   node inbox-browser-test.mjs --engine PATH --peer PATH --chromium PATH --screenshot FILE.png
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const WAIT = 15000;

function options(argv) {
  const out = {};
  for (let i = 0; i + 1 < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const name of ["engine", "peer", "chromium", "screenshot"])
    if (!out[name]) throw new Error("missing --" + name);
  return out;
}

function check(condition, what) {
  if (!condition) throw new Error("check failed: " + what);
}

// A child process whose standard output is read line by line.
class Child {
  constructor(name, command, args) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.proc = spawn(command, args, { stdio: ["pipe", "pipe", "inherit"] });
    this.exited = new Promise((resolve) => this.proc.on("exit", (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.proc.stdout }).on("line", (line) => {
      this.lines.push(line);
      for (const w of [...this.waiters]) if (w.test(line)) { this.waiters.splice(this.waiters.indexOf(w), 1); w.resolve(line); }
    });
  }

  waitForLine(test, what, ms = WAIT) {
    const seen = this.lines.find(test);
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const waiter = { test, resolve };
      this.waiters.push(waiter);
      setTimeout(() => {
        if (!this.waiters.includes(waiter)) return;
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(this.name + ": no " + what + " within " + ms + " ms; its output:\n  " + this.lines.join("\n  ")));
      }, ms);
    });
  }
}

// The peer's events are JSON lines.
function event(peer, test, what) {
  return peer.waitForLine((line) => { try { return test(JSON.parse(line)); } catch { return false; } }, what)
    .then((line) => JSON.parse(line));
}

function send(peer, to, text) { peer.proc.stdin.write(JSON.stringify({ send: { to, text } }) + "\n"); }

// Waits for the row whose text cell shows text exactly, and, when given, whose status is status.
function row(page, text, status) {
  return page.waitForFunction((text, status) => [...document.querySelectorAll("#messages tbody tr")].some(
    (r) => r.querySelector("td.text").textContent === text && (!status || r.querySelector(".badge").textContent === status)),
  { timeout: WAIT }, text, status);
}

async function main() {
  const opt = options(process.argv.slice(2));
  const profile = mkdtempSync(path.join(tmpdir(), "tavro-inbox-chromium-"));
  const engine = new Child("tavro-engine", opt.engine,
                           ["--listen", "127.0.0.1:0", "--web", "127.0.0.1:0", "--receipt-delay", "300"]);
  let peer = null;
  let browser = null;
  const problems = [];
  try {
    const smppPort = (await engine.waitForLine((l) => l.startsWith("listening on "), "listening line")).split(":").pop();
    const url = (await engine.waitForLine((l) => l.startsWith("web inbox on "), "web inbox line")).slice("web inbox on ".length);

    peer = new Child("web_component_peer", opt.peer, ["--port", smppPort]);
    await event(peer, (e) => e.event === "connected", "connection");

    const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync"];
    // Chromium will not start as root with its sandbox; nobody else needs it off.
    if (process.getuid?.() === 0) flags.push("--no-sandbox");
    browser = await puppeteer.launch({ executablePath: opt.chromium, headless: false, userDataDir: profile, args: flags,
                                       defaultViewport: { width: 1440, height: 1000 } });
    const page = await browser.newPage();
    // Anything the page logs as an error (a script error, a blocked script) or any dialog it
    // opens (an injected alert) fails the test.
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => { if (m.type() === "error") problems.push("console error: " + m.text()); });
    page.on("dialog", (d) => { problems.push("dialog: " + d.message()); d.dismiss(); });
    let navigations = 0;
    page.on("framenavigated", (f) => { if (f === page.mainFrame()) navigations++; });

    await page.goto(url, { waitUntil: "load" });
    await page.waitForFunction(() => document.getElementById("live").classList.contains("on"), { timeout: WAIT });
    await page.waitForFunction(() => document.querySelectorAll("#sessions-body tr").length === 1, { timeout: WAIT });
    const loads = navigations;

    // 1. A message from the component appears, then turns "delivered", on the same page.
    const hello = "Hello from the component 👋\nsecond line";
    send(peer, "+4930111222", hello);
    await row(page, hello);
    await row(page, hello, "delivered");
    await event(peer, (e) => e.event === "delivered", "delivery report");
    check(navigations === loads, "the page did not reload");

    // 2. Markup in a message is text: no element made from it, no script run.
    const hostile = "<img src=x onerror=\"window.__injected='img'\"><script>window.__injected='script'</script>&amp;";
    send(peer, "+4930111333", hostile);
    await row(page, hostile, "delivered");
    await page.evaluate((text) => [...document.querySelectorAll("#messages tbody tr")]
      .find((r) => r.querySelector("td.text").textContent === text).click(), hostile);
    await page.waitForFunction((text) => document.querySelector("#detail-body .pre")?.textContent === text,
                               { timeout: WAIT }, hostile);
    const injected = await page.evaluate(() => ({
      ran: window.__injected ?? null,
      images: document.querySelectorAll("main img").length,
      scripts: document.querySelectorAll("script").length,
    }));
    check(injected.ran === null, "markup in a message ran: " + injected.ran);
    check(injected.images === 0, "an <img> was made from a message");
    check(injected.scripts === 1, "a <script> was made from a message");

    // 3. A reply typed on the page reaches the component as OnSMSReceived, exactly.
    const reply = "Reply from the phone ☎ {ok} <b>not bold</b>";
    await page.$eval("#reply-from", (e) => { e.value = ""; });
    await page.type("#reply-from", "+4915550001");
    await page.type("#reply-to", "admin");
    await page.type("#reply-text", reply);
    await page.click("#reply-send");
    const received = await event(peer, (e) => e.event === "received" && e.text === reply, "the reply");
    check(received.from === "+4915550001", "the reply came from +4915550001, not " + received.from);
    await row(page, reply, "sent");
    await page.waitForFunction(() => document.getElementById("reply-result").textContent.startsWith("Sent to admin"),
                               { timeout: WAIT });

    // 4. A fault switched on the page refuses the component's next message; switched off, the next goes through.
    await page.$eval("#fault-fail-n", (e) => { e.value = "1"; });
    await page.click("#fault-fail");
    await page.waitForFunction(() => document.getElementById("faults-result").textContent.includes("failing every submit"),
                               { timeout: WAIT });
    send(peer, "+4930111444", "refused, please");
    await event(peer, (e) => e.event === "rejected", "a refusal");
    await page.click("#fault-fail");
    await page.waitForFunction(() => document.getElementById("faults-result").textContent.startsWith("No faults"),
                               { timeout: WAIT });

    // 5. Bidirectional controls: each client text stands in a <bdi> of its own, and the controls
    // show as marks instead of reversing what follows them; in the details the marks too.
    const shownCases = [
      { text: "plain +4930 text", all: false, shows: "plain +4930 text", marks: [] },
      { text: "+49\u202E1234\u202C", all: false, shows: "+49U+202E1234U+202C", marks: ["U+202E", "U+202C"] },
      { text: "\u202A\u202B\u202D\u2066\u2067\u2068\u2069", all: false,
        shows: "U+202AU+202BU+202DU+2066U+2067U+2068U+2069",
        marks: ["U+202A", "U+202B", "U+202D", "U+2066", "U+2067", "U+2068", "U+2069"] },
      { text: "\u05E9\u200F1\u061C\u200E", all: false, shows: "\u05E9\u200F1\u061C\u200E", marks: [] },
      { text: "\u05E9\u200F1\u061C\u200E", all: true, shows: "\u05E9U+200F1U+061CU+200E",
        marks: ["U+200F", "U+061C", "U+200E"] },
      { text: "<b>\u202Ex</b>", all: true, shows: "<b>U+202Ex</b>", marks: ["U+202E"] },
    ];
    for (const c of shownCases) {
      const got = await page.evaluate((text, all) => {
        const b = shown(text, all ? ALL_BIDI : OVERRIDES);
        return { tag: b.tagName, shows: b.textContent, marks: [...b.querySelectorAll(".ctl")].map((m) => m.textContent),
                 others: b.querySelectorAll(":not(.ctl)").length, titled: [...b.querySelectorAll(".ctl")].every((m) => m.title) };
      }, c.text, c.all);
      const what = JSON.stringify(c.text) + (c.all ? " in the details" : "");
      check(got.tag === "BDI", what + " stands in a <bdi>, not " + got.tag);
      check(got.shows === c.shows, what + " shows as " + JSON.stringify(c.shows) + ", not " + JSON.stringify(got.shows));
      check(JSON.stringify(got.marks) === JSON.stringify(c.marks), what + " has the marks " + JSON.stringify(got.marks));
      check(got.others === 0 && got.titled, what + ": only marks, each with its name, are made in it");
    }
    const disguised = "Pay to \u202E1234-5678\u202C now";
    send(peer, "+4930111666", disguised);
    await page.waitForFunction(() => [...document.querySelectorAll("#messages tbody tr td.text")].some(
      (td) => td.textContent === "Pay to U+202E1234-5678U+202C now"), { timeout: WAIT });
    const cell = await page.evaluate(() => {
      const td = [...document.querySelectorAll("#messages tbody tr td.text")].find((t) => t.querySelector(".ctl"));
      const row = td.closest("tr");
      const isolated = [...row.querySelectorAll("td")].filter((t) => t.querySelector("bdi")).map((t) => t.className);
      row.click();
      return { bidi: getComputedStyle(td.querySelector("bdi")).unicodeBidi, isolated };
    });
    check(cell.bidi === "isolate", "the text is laid out isolated, not " + cell.bidi);
    for (const cls of ["account", "addr from", "addr to", "text"])
      check(cell.isolated.includes(cls), "the " + cls + " cell holds its text in a <bdi>: " + JSON.stringify(cell.isolated));
    await page.waitForFunction(() => document.querySelector("#detail-body .pre")?.textContent ===
                               "Pay to U+202E1234-5678U+202C now", { timeout: WAIT });

    // For the picture: the echo and a long message in parts, whose details are open.
    send(peer, "+19995550101", "Is anybody there? 🙂");
    const long = "This message is longer than one SMS, so the component sends it in parts, each with a " +
                 "concatenation header; the inbox joins them again and shows every part's PDU fields, " +
                 "its message id and its receipts.";
    send(peer, "+4930111555", long);
    await row(page, long, "delivered");
    await event(peer, (e) => e.event === "received" && e.text === "Is anybody there? 🙂", "the echo");
    await page.waitForFunction(() => document.body.textContent.includes("↩ echoed"), { timeout: WAIT });
    await page.evaluate((text) => [...document.querySelectorAll("#messages tbody tr")]
      .find((r) => r.querySelector("td.text").textContent === text).click(), long);
    await page.waitForFunction(() => document.querySelectorAll("#detail-body .pdu").length === 2, { timeout: WAIT });
    check(navigations === loads, "the page did not reload");
    check(problems.length === 0, "the page reported no problems:\n  " + problems.join("\n  "));

    mkdirSync(path.dirname(opt.screenshot), { recursive: true });
    await page.screenshot({ path: opt.screenshot, fullPage: true });
    console.log("inbox browser test passed; picture in " + opt.screenshot);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (peer) {
      peer.proc.stdin.end(JSON.stringify({ quit: true }) + "\n");
      await Promise.race([peer.exited, new Promise((r) => setTimeout(r, 5000))]);
      peer.proc.kill("SIGKILL");
    }
    engine.proc.kill("SIGTERM");
    const ended = await Promise.race([engine.exited, new Promise((r) => setTimeout(() => r(null), 5000))]);
    if (!ended) engine.proc.kill("SIGKILL");
    else if (ended.code !== 0) problems.push("tavro-engine ended with " + JSON.stringify(ended));
    rmSync(profile, { recursive: true, force: true });
  }
  if (problems.length) throw new Error(problems.join("\n"));
}

main().then(() => process.exit(0), (e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
