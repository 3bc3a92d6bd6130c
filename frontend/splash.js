"use strict";

(function () {
  // Delays in milliseconds from the start of the intro.
  const schedule = {
    kestrel: 180,
    separator: 650,
    cinderhold: 900,
    credit: 1500,
    fade: 3150,
    remove: 4050,
  };

  // A call that throws counts as a rejected one, so no failure of the bridge stops the intro.
  function invoke(command) {
    const bridge = window.cinderhold;
    if (!bridge || typeof bridge.invoke !== "function") {
      return Promise.resolve(null);
    }
    try {
      return Promise.resolve(bridge.invoke(command));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function ignore() {}

  function reveal(id, className) {
    return function () {
      document.getElementById(id).classList.add(className);
    };
  }

  // Once the fade has left the page black, the container leaves rendering altogether: its
  // background layers animate forever, and hidden or not the engine would keep running them. At
  // the latest it leaves at the end of the intro, so that a machine too busy to finish the fade's
  // frames on time does not go on drawing them while the launcher shows the game.
  const container = document.getElementById("splash");
  function leaveRendering() {
    container.style.display = "none";
  }
  container.addEventListener("transitionend", function (event) {
    if (event.target === container && event.propertyName === "opacity" &&
        container.classList.contains("hide")) {
      leaveRendering();
    }
  });

  const steps = {
    kestrel: reveal("kestrelLogo", "show"),
    separator: reveal("separator", "show"),
    cinderhold: reveal("cinderholdLogo", "show"),
    credit: reveal("madeBy", "show"),
    fade: reveal("splash", "hide"),
    remove: function () {
      leaveRendering();
      invoke("intro_finished").catch(ignore);
    },
  };

  invoke("app_version").then(
    function (version) {
      if (version) {
        document.getElementById("appVersion").textContent = " \u00b7 v" + version;
      }
    },
    ignore,
  );

  function settled(image) {
    if (image.complete) {
      return Promise.resolve();
    }
    return new Promise(function (resolve) {
      image.addEventListener("load", resolve, { once: true });
      image.addEventListener("error", resolve, { once: true });
    });
  }

  function startIntro() {
    invoke("intro_started").catch(ignore);
    for (const step of Object.keys(schedule)) {
      setTimeout(steps[step], schedule[step]);
    }
  }

  Promise.all(Array.from(document.images, settled)).then(startIntro);
})();
