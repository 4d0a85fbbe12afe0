import { useCallback, useEffect, useRef, useState } from "react";
import { StarfieldBackground } from "../components/shared";
import { invoke, subscribe } from "../host/api";
import { reload_language, use_language } from "../i18n/language";
import type { AppShell } from "./AppShell";
import type { SignInScreen } from "./SignInScreen";
import { as_user, type UserInfo } from "./session";

import { LOGO_SRC } from "./logo";

export function LoadingCard() {
  const { t } = use_language();
  return (
    <div className="auth-screen">
      <StarfieldBackground />
      <div className="auth-card loading-card" role="status">
        <img className="auth-logo" src={LOGO_SRC} alt="Brimo" />
        <p>{t("common.loading", "Loading...")}</p>
      </div>
    </div>
  );
}

// Each screen is loaded when it is first shown: the start evaluates only the one it shows, the sign-in
// screen for a new user or the signed-in shell for a saved session.
const load_sign_in = () => import("./SignInScreen").then((m) => m.SignInScreen);
const load_shell = () => import("./AppShell").then((m) => m.AppShell);

type View =
  | { kind: "restoring" }
  | { kind: "sign-in"; Screen: typeof SignInScreen }
  | { kind: "shell"; user: UserInfo; Screen: typeof AppShell }
  | { kind: "failed"; error: unknown };

/** Restores the saved session and chooses between loading, sign-in and the signed-in shell. */
export function SessionRoot() {
  const [view, setView] = useState<View>({ kind: "restoring" });
  const latest = useRef(0);

  // false: nobody signed in. The screen before stays until the next one is loaded; a later call wins.
  const show = useCallback((user: UserInfo | false) => {
    const call = ++latest.current;
    const next: Promise<View> = user
      ? load_shell().then((Screen) => ({ kind: "shell", user, Screen }))
      : load_sign_in().then((Screen) => ({ kind: "sign-in", Screen }));
    next
      .catch((error: unknown): View => ({ kind: "failed", error }))
      .then((v) => {
        if (call === latest.current) setView(v);
      });
  }, []);

  useEffect(() => {
    let live = true;
    invoke("auth_boot")
      .then((answer) => {
        if (live) show(as_user(answer) ?? false);
      })
      .catch(() => {
        if (live) show(false);
      });
    return () => {
      live = false;
    };
  }, [show]);

  useEffect(() => subscribe("auth-expired", () => show(false)), [show]);

  const signedIn = view.kind === "shell" ? view.user : null;
  useEffect(() => {
    if (signedIn) reload_language().catch(() => {});
  }, [signedIn]);

  const logout = useCallback(() => {
    invoke("auth_logout").catch(() => {});
    show(false);
  }, [show]);

  // A screen that could not be loaded goes to the interface's error boundary.
  if (view.kind === "failed") throw view.error;
  if (view.kind === "restoring") return <LoadingCard />;
  if (view.kind === "sign-in") return <view.Screen onLogin={show} />;
  return <view.Screen user={view.user} onLogout={logout} />;
}
