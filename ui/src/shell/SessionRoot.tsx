import { useCallback, useEffect, useState } from "react";
import { StarfieldBackground } from "../components/shared";
import { invoke, subscribe } from "../host/api";
import { reload_language, use_language } from "../i18n/language";
import { AppShell } from "./AppShell";
import { SignInScreen } from "./SignInScreen";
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

/** Restores the saved session and chooses between loading, sign-in and the signed-in shell. */
export function SessionRoot() {
  // null: restoring; false: nobody signed in.
  const [user, setUser] = useState<UserInfo | false | null>(null);

  useEffect(() => {
    let live = true;
    invoke("auth_boot")
      .then((answer) => {
        if (live) setUser(as_user(answer) ?? false);
      })
      .catch(() => {
        if (live) setUser(false);
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => subscribe("auth-expired", () => setUser(false)), []);

  const signedIn = user ? user : null;
  useEffect(() => {
    if (signedIn) reload_language().catch(() => {});
  }, [signedIn]);

  const logout = useCallback(() => {
    invoke("auth_logout").catch(() => {});
    setUser(false);
  }, []);

  if (user === null) return <LoadingCard />;
  if (user === false) return <SignInScreen onLogin={(u) => setUser(u)} />;
  return <AppShell user={user} onLogout={logout} />;
}
