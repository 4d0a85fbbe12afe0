import { Component, type ErrorInfo, type ReactNode } from "react";
import { PanelHeader } from "../components/shared";
import { t } from "../i18n/language";

interface State {
  error: unknown;
  failed: boolean;
}

/** A render error below replaces the whole interface with a panel that offers a reload. */
export class InterfaceErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[interface]", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const err = this.state.error as { message?: unknown } | null;
    const message = err && typeof err.message === "string" && err.message ? err.message : t("error.unknown", "Unknown error.");
    return (
      <div className="fatal-screen" role="alert">
        <section className="fatal-panel">
          <PanelHeader title={t("error.interfaceTitle", "Interface error")} meta={t("error.recoverable", "recoverable")} />
          <p>
            <strong>{t("error.interfaceBody", "The interface encountered an unexpected error.")}</strong>
          </p>
          <p className="fatal-detail">{message}</p>
          <button type="button" className="button button-primary" onClick={() => window.location.reload()}>
            {t("error.reload", "Reload app")}
          </button>
        </section>
      </div>
    );
  }
}
