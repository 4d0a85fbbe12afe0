// The dialog frame of the page's editors: a click on the dimmed area outside closes it.
import { useId, type ReactNode } from "react";

export function Dialog({ title, onClose, children, footer, className }: { title: ReactNode; onClose: () => void; children: ReactNode; footer?: ReactNode; className?: string }) {
  const titleId = useId();
  return (
    <div
      className="modal-backdrop fn-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className={"modal fn-dialog " + (className ?? "")} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="fn-dialog-title">
          {title}
        </h2>
        <div className="fn-dialog-body">{children}</div>
        {footer && <div className="modal-actions">{footer}</div>}
      </div>
    </div>
  );
}
