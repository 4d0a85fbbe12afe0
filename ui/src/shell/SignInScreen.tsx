import { useEffect, useRef, useState, type FormEvent } from "react";
import { EyeIcon } from "../components/icons";
import { StarfieldBackground } from "../components/shared";
import { invoke } from "../host/api";
import { use_language } from "../i18n/language";
import { error_text, log_command_error } from "../i18n/uiMessage";
import { STORE_KEYS, store_get, store_set } from "../store";
import { as_user, type UserInfo } from "./session";
import { LOGO_SRC } from "./logo";

export function SignInScreen({ onLogin }: { onLogin: (user: UserInfo) => void }) {
  const { t } = use_language();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [masked, setMasked] = useState(false);
  const [fromStorage, setFromStorage] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Set by the first keystroke: a remembered e-mail arriving after it is ignored.
  const typedRef = useRef(false);
  const mountedRef = useRef(true);

  useEffect(() => {
    mountedRef.current = true;
    // Read by the start-up benchmark: the moment the sign-in form is first on screen.
    if (performance.getEntriesByName("brimo-sign-in-shown").length === 0) performance.mark("brimo-sign-in-shown");
    store_get<unknown>(STORE_KEYS.loginEmail, "").then((stored) => {
      const text = typeof stored === "string" ? stored.trim() : "";
      if (!text || typedRef.current || !mountedRef.current) return;
      setEmail(text);
      setMasked(true);
      setFromStorage(true);
    });
    return () => {
      mountedRef.current = false;
    };
  }, []);

  // The remembered e-mail masks itself again whenever the window is left.
  useEffect(() => {
    if (!fromStorage) return;
    const mask = () => setMasked(true);
    const onVisibility = () => {
      if (document.visibilityState === "hidden") mask();
    };
    window.addEventListener("blur", mask);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", mask);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [fromStorage]);

  const onEmailChange = (value: string) => {
    if (!typedRef.current) {
      typedRef.current = true;
      setMasked(false);
      setFromStorage(false);
    }
    setEmail(value);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError("");
    setBusy(true);
    const typed = email.trim();
    try {
      const answer = await invoke("auth_login", { email: typed, password });
      const user = as_user(answer);
      if (!user) throw new Error("invalid sign-in answer");
      const remembered = typeof user.email === "string" && user.email.trim() ? user.email.trim() : typed;
      await store_set(STORE_KEYS.loginEmail, remembered);
      if (mountedRef.current) setBusy(false);
      onLogin(user);
    } catch (err) {
      log_command_error("auth_login", err);
      if (mountedRef.current) {
        setError(error_text(err, "auth.invalidCredentials", "Invalid email or password."));
        setBusy(false);
      }
    }
  };

  const openRegister = () => {
    invoke("auth_open_register").catch(() => {});
  };

  const eyeLabel = masked ? t("common.show", "Show") : t("common.hide", "Hide");
  return (
    <div className="auth-screen">
      <StarfieldBackground />
      <div className="auth-card">
        <img className="auth-logo" src={LOGO_SRC} alt="Brimo" />
        <h1 className="auth-title">{t("app.name", "Brimo Live")}</h1>
        <p className="auth-prompt">{t("auth.signInPrompt", "Sign in with your Brimo account")}</p>
        <form className="auth-form" onSubmit={submit}>
          <label className="field">
            <span className="field-label">{t("auth.email", "Email")}</span>
            <span className="field-row">
              <input
                name="email"
                type={masked ? "password" : "email"}
                autoComplete={masked ? "off" : "email"}
                placeholder={t("auth.emailPlaceholder", "you@example.com")}
                required
                disabled={busy}
                value={email}
                onChange={(e) => onEmailChange(e.target.value)}
              />
              {email !== "" && (
                <button
                  type="button"
                  className="icon-button"
                  aria-label={eyeLabel}
                  title={eyeLabel}
                  aria-pressed={!masked}
                  disabled={busy}
                  onClick={() => setMasked((m) => !m)}
                >
                  <EyeIcon open={masked} />
                </button>
              )}
            </span>
          </label>
          <label className="field">
            <span className="field-label">{t("auth.password", "Password")}</span>
            <input
              name="password"
              type="password"
              autoComplete="current-password"
              placeholder="••••••••"
              required
              disabled={busy}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
          <button type="submit" className="button button-primary" disabled={busy}>
            {busy ? t("auth.signingIn", "Signing in...") : t("auth.signIn", "Sign in")}
          </button>
        </form>
        <button type="button" className="button button-ghost" disabled={busy} onClick={openRegister}>
          {t("auth.createAccount", "Create an account on the website")}
        </button>
      </div>
    </div>
  );
}
