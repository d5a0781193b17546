// The About window's script. Every fact it shows comes from the launcher through its
// commands, every text goes in as text, and every link leaves through open_external.
"use strict";

(() => {
  const invoke = (cmd, args) => window.__HOST__.core.invoke(cmd, args);
  const byId = (id) => document.getElementById(id);

  // Empty until about_info answers, so an early click is refused rather than guessed at.
  let allowed = new Set();
  let checking = false;

  const sentence = (error) => {
    if (error === undefined || error === null || error === "") return "Something went wrong and nothing said what.";
    if (typeof error === "string") return error;
    if (typeof error === "object" && typeof error.message === "string" && error.message !== "") return error.message;
    if (typeof error === "object") {
      try {
        const text = JSON.stringify(error);
        if (typeof text === "string") return text;
      } catch (_) {
        // falls through to the plain conversion
      }
    }
    return String(error);
  };

  const say = (words, tone) => {
    const line = byId("answer");
    line.textContent = words;
    line.className = tone ? "answer " + tone : "answer";
  };

  const fill = (info) => {
    if (info === null || typeof info !== "object") return;
    allowed = new Set(Array.isArray(info.links) ? info.links.filter((l) => typeof l === "string") : []);
    if (typeof info.version === "string" && info.version !== "") {
      const released = typeof info.released === "string" && info.released !== "";
      byId("version").textContent = released
        ? "Version " + info.version + ", released " + info.released
        : "Version " + info.version;
    }
    // The launcher does not name its licence today; the plain label stays until it does.
    if (typeof info.license === "string" && info.license !== "") {
      byId("licence-name").textContent = info.license + " licence";
    }
  };

  const open = (url) => {
    if (!allowed.has(url)) {
      say("The launcher does not open " + url + ".", "bad");
      return;
    }
    invoke("open_external", { url }).catch((error) => say(sentence(error), "bad"));
  };

  const check = () => {
    if (checking) return;
    checking = true;
    const button = byId("check");
    button.disabled = true;
    say("Asking the verdle.", "");
    invoke("update_look")
      .then((update) => {
        if (update !== null && typeof update === "object" && update.version !== undefined) {
          say("Zindle App Verdle " + String(update.version) +
              " is ready. The verdle window has the button that installs it.", "good");
        } else {
          say("You are on the newest version.", "good");
        }
      }, (error) => say(sentence(error), "bad"))
      .finally(() => {
        checking = false;
        button.disabled = false;
      });
  };

  const showLog = () => {
    invoke("open_log").then(() => say("The log is showing in your file manager.", "good"),
                            (error) => say(sentence(error), "bad"));
  };

  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const link = target.closest("[data-href]");
    if (link) {
      event.preventDefault();
      open(link.getAttribute("data-href"));
      return;
    }
    if (target.closest("#check")) check();
    else if (target.closest("#log")) showLog();
  });

  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    invoke("about_close").catch((error) => say(sentence(error), "bad"));
  });

  invoke("about_info").then(fill, (error) => say(sentence(error), "bad")).finally(() => {
    document.documentElement.dataset.ready = "1";
  });
})();
