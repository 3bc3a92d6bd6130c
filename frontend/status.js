"use strict";

(function () {
  // Keyed by the exact "state" value; a Map never answers for inherited names such as "toString".
  const pages = new Map([
    [
      "update",
      {
        title: "Update Required",
        message: "Your launcher is outdated.<br>Please download the latest version to continue.",
        button: "Download Latest Version",
        command: "open_download",
      },
    ],
    [
      "maintenance",
      {
        title: "Maintenance",
        message:
          "We are undergoing maintenance or the game cannot be reached.<br>Please check the status on the website.",
        button: "Try Again",
        command: "retry_launch",
      },
    ],
  ]);

  const state = new URLSearchParams(window.location.search).get("state");
  const page = pages.get(state) || pages.get("maintenance");

  document.getElementById("title").textContent = page.title;
  // Only the fixed texts above are ever parsed as markup, never the query value.
  document.getElementById("message").innerHTML = page.message;
  const action = document.getElementById("action");
  action.textContent = page.button;
  action.addEventListener("click", function () {
    const bridge = window.cinderhold;
    if (bridge && typeof bridge.invoke === "function") {
      Promise.resolve(bridge.invoke(page.command)).catch(function () {});
    }
  });
})();
