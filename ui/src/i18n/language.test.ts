import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/api", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const lang = await import("./language");
const { detect_language, find_language, language_state, set_language, t, LANGUAGES, builtin_messages } = lang;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe("language table and detection", () => {
  it("holds the 17 languages in selector order", () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual([
      "en", "ja", "uk", "pt-BR", "ko", "tr", "de", "fr", "id", "es-419", "it", "pl", "ro", "ru", "ar", "th", "vi",
    ]);
  });

  it.each([
    [["zh-CN", "de-AT"], "", "de"],
    [["zh-CN"], "", "en"],
    [["es-PE"], "", "es-419"],
    [["pt-AO"], "", "pt-BR"],
    [["FR-ca"], "", "fr"],
    [[], "ja-JP", "ja"],
    [["", "xx"], "ko", "ko"],
  ])("%j then %j selects %s", (preferred, single, expected) => {
    expect(detect_language(preferred, single)).toBe(expected);
  });

  it("finds a language by code or alias in any case", () => {
    expect(find_language("ES-MX")?.code).toBe("es-419");
    expect(find_language("pt")?.code).toBe("pt-BR");
    expect(find_language("es-PE")).toBeUndefined();
  });
});

describe("set_language", () => {
  beforeEach(async () => {
    invoke.mockReset();
    invoke.mockResolvedValue(null);
    await set_language("en", false);
    invoke.mockReset();
  });

  it("lays usable catalogue entries over the built-in texts", async () => {
    invoke.mockImplementation(async (cmd: string) =>
      cmd === "i18n_catalog"
        ? { messages: { "auth.signIn": "Entrar", a: "single letter key", "auth.email": "   ", "1bad": "digit first", "new.key": "Novo" }, hash: "x", stale: true }
        : null,
    );
    expect(await set_language("pt", true)).toBe("pt-BR");
    expect(invoke).toHaveBeenCalledWith("i18n_catalog", { locale: "pt-BR" });
    expect(t("auth.signIn")).toBe("Entrar");
    expect(t("auth.email")).toBe(builtin_messages["auth.email"]);
    expect(t("a", "fb")).toBe("fb");
    expect(t("new.key")).toBe("Novo");
    expect(invoke).toHaveBeenCalledWith("data_set", { key: "settings-language", value: "pt-BR" });
    expect(language_state()).toMatchObject({ language: "pt-BR", requestedLanguage: "pt-BR", loading: false, error: "" });
  });

  it.each([
    ["a failing command", () => Promise.reject("BRIMO_I18N:{}")],
    ["a payload without messages", () => Promise.resolve({ hash: "x" })],
    ["messages that are a list", () => Promise.resolve({ messages: ["a"] })],
  ])("keeps English after %s, remembering and saving the choice", async (_name, answer) => {
    invoke.mockImplementation((cmd: string) => (cmd === "i18n_catalog" ? answer() : Promise.resolve(null)));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await set_language("de", true)).toBe("en");
    expect(language_state()).toMatchObject({
      language: "en",
      requestedLanguage: "de",
      loading: false,
      error: "This language catalog is not available yet. English is being used.",
    });
    expect(t("auth.signIn")).toBe("Sign in");
    expect(invoke).toHaveBeenCalledWith("data_set", { key: "settings-language", value: "de" });
  });

  it("loads English without asking the host and treats an unknown code as English", async () => {
    expect(await set_language("xx-YY", false)).toBe("en");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("never lets a slower, older load override a newer choice", async () => {
    const slow = deferred<unknown>();
    const fast = deferred<unknown>();
    invoke.mockImplementation((cmd: string, args: { locale?: string }) => {
      if (cmd !== "i18n_catalog") return Promise.resolve(null);
      return args.locale === "de" ? slow.promise : fast.promise;
    });
    const older = set_language("de", false);
    const newer = set_language("fr", false);
    fast.resolve({ messages: { "auth.signIn": "Se connecter" } });
    expect(await newer).toBe("fr");
    slow.resolve({ messages: { "auth.signIn": "Anmelden" } });
    await older;
    expect(language_state().language).toBe("fr");
    expect(t("auth.signIn")).toBe("Se connecter");

    // The same holds when the older load fails after the newer one succeeded.
    const failing = deferred<unknown>();
    invoke.mockImplementation((cmd: string, args: { locale?: string }) =>
      cmd !== "i18n_catalog" ? Promise.resolve(null) : args.locale === "it" ? failing.promise : Promise.resolve({ messages: { "auth.signIn": "Zaloguj" } }),
    );
    const olderIt = set_language("it", false);
    await set_language("pl", false);
    failing.reject("offline");
    await olderIt;
    expect(language_state()).toMatchObject({ language: "pl", error: "" });
  });

  it("keeps the texts in force while a load runs", async () => {
    const pending = deferred<unknown>();
    invoke.mockImplementation((cmd: string) => (cmd === "i18n_catalog" ? pending.promise : Promise.resolve(null)));
    const load = set_language("ja", false);
    expect(language_state()).toMatchObject({ loading: true, requestedLanguage: "ja", language: "en" });
    expect(t("auth.signIn")).toBe("Sign in");
    pending.resolve({ messages: { "auth.signIn": "ログイン" } });
    await load;
    expect(t("auth.signIn")).toBe("ログイン");
  });

  it("boot_language prefers the stored language and never saves", async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === "data_get" ? "ko" : cmd === "i18n_catalog" ? { messages: {} } : null));
    expect(await lang.boot_language()).toBe("ko");
    expect(invoke.mock.calls.some(([cmd]) => cmd === "data_set")).toBe(false);
  });

  it("reload_language retries the requested language", async () => {
    invoke.mockImplementation((cmd: string) => (cmd === "i18n_catalog" ? Promise.reject("down") : Promise.resolve(null)));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await set_language("ru", false);
    invoke.mockImplementation(async (cmd: string) => (cmd === "i18n_catalog" ? { messages: { "auth.signIn": "Войти" } } : null));
    expect(await lang.reload_language()).toBe("ru");
    expect(t("auth.signIn")).toBe("Войти");
  });
});

describe("resolve_label", () => {
  it.each([
    ["a text item", "Plain", "label", "", "Plain"],
    ["not an object", 5, "label", "dflt", "dflt"],
    ["localized wins", { label: "Base", localized: { label: "Lokal" } }, "label", "", "Lokal"],
    ["blank localized is skipped", { label: "Base", localized: { label: " " } }, "label", "", "Base"],
    ["a known key translates", { label: "Base", labelKey: "auth.email" }, "label", "", "Email"],
    ["an unknown key falls back to the base", { label: "Base", labelKey: "no.such" }, "label", "", "Base"],
    ["a null default gives the id", { id: "g1" }, "label", null, "g1"],
  ])("%s", (_name, item, field, dflt, expected) => {
    expect(lang.resolve_label(item, field as string, dflt)).toBe(expected);
  });
});
