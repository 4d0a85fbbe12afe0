// A scripted stand-in for the host bridge, injected into the page before its scripts run.
// It answers the page's "brimo:invoke" events the way the host bridge does ("brimo:reply" with
// {id, ok, value|error}), keeps an in-memory application store, records every call, and delivers
// events through "brimo:events". Tests steer it through window.__fakeHost.
//
// Answer plans (per command; an array is used one element per call, its last element repeating):
//   {value: v}            answer v
//   {error: e}            fail with e
//   {delayMs: n, ...}     answer after n ms (answers may therefore arrive out of order)
//   {hold: true}          keep the call open until __fakeHost.release(cmd[, plan]) is called
// Commands without a plan: data_get/data_set/data_delete work on the store, event and window calls
// are recorded, "server_config" answers local origins, everything else answers null.
//
// Use: page.addInitScript({content: fakeHostScript({answers, store})}) from fake-host/index.mjs.
(function installFakeHost(config) {
  const answers = Object.assign({}, config.answers || {});
  const store = Object.assign({}, config.store || {});
  const calls = [];
  const titles = [];
  const listening = new Set();
  const held = [];
  const counters = {};

  const defaults = {
    server_config: {
      value: {
        liveHttpBase: "http://127.0.0.1:9/",
        liveWsBase: "ws://127.0.0.1:9",
        contentHttpBase: "http://127.0.0.1:9",
        siteApiOrigin: "http://127.0.0.1:9",
        isLocal: true,
      },
    },
    auth_boot: { value: null },
  };

  function reply(id, plan) {
    const msg = "error" in plan ? { id, ok: false, error: plan.error } : { id, ok: true, value: plan.value ?? null };
    document.dispatchEvent(new CustomEvent("brimo:reply", { detail: JSON.stringify(msg) }));
  }

  function builtin(cmd, args) {
    switch (cmd) {
      case "data_get":
        return { value: Object.prototype.hasOwnProperty.call(store, args.key) ? store[args.key] : null };
      case "data_set":
        store[args.key] = args.value;
        return { value: null };
      case "data_delete":
        delete store[args.key];
        return { value: null };
      case "plugin:event|listen":
        listening.add(args.event);
        return { value: null };
      case "plugin:event|unlisten":
        listening.delete(args.event);
        return { value: null };
      case "plugin:window|set_title":
        titles.push(args.title);
        return { value: null };
      default:
        return defaults[cmd] || { value: null };
    }
  }

  function answer_for(cmd, args) {
    const configured = answers[cmd];
    if (configured === undefined) return builtin(cmd, args);
    if (!Array.isArray(configured)) return configured;
    const n = counters[cmd] || 0;
    counters[cmd] = n + 1;
    return configured[Math.min(n, configured.length - 1)];
  }

  function settle(id, cmd, args, plan, call) {
    // A store write given a plan still lands in the store when it succeeds.
    if (cmd === "data_set" && !("error" in plan) && !("value" in plan)) builtin(cmd, args);
    call.answeredAt = Date.now();
    call.outcome = "error" in plan ? "error" : "ok";
    reply(id, "error" in plan || "value" in plan ? plan : { value: null });
  }

  document.addEventListener("brimo:invoke", (event) => {
    let msg;
    try {
      msg = JSON.parse(event.detail);
    } catch {
      return;
    }
    const { id, cmd } = msg;
    const args = msg.args || {};
    const call = { seq: calls.length, cmd, args, sentAt: Date.now(), answeredAt: null, outcome: null };
    calls.push(call);
    const plan = answer_for(cmd, args);
    if (plan.hold) {
      held.push({ id, cmd, args, call });
      return;
    }
    if (plan.delayMs) setTimeout(() => settle(id, cmd, args, plan, call), plan.delayMs);
    else setTimeout(() => settle(id, cmd, args, plan, call), 0);
  });

  window.__fakeHost = {
    store,
    calls,
    titles,
    listening,
    setAnswer(cmd, plan) {
      answers[cmd] = plan;
      counters[cmd] = 0;
    },
    emit(event, payload) {
      document.dispatchEvent(
        new CustomEvent("brimo:events", { detail: JSON.stringify([{ event, payload: payload ?? null }]) }),
      );
    },
    isListening(event) {
      return listening.has(event);
    },
    heldCount(cmd) {
      return held.filter((h) => !cmd || h.cmd === cmd).length;
    },
    /** Answers the oldest held call of cmd (any command when cmd is empty) with plan. */
    release(cmd, plan) {
      const index = held.findIndex((h) => !cmd || h.cmd === cmd);
      if (index < 0) return false;
      const [h] = held.splice(index, 1);
      const answer = plan || builtin(h.cmd, h.args);
      settle(h.id, h.cmd, h.args, answer, h.call);
      return true;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
  };
})(__FAKE_HOST_CONFIG__);
