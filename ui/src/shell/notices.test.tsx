import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
const listeners = new Map<string, (e: { payload: unknown }) => void>();
vi.mock("../host/api", () => ({
  invoke: (cmd: string, args?: unknown) => invoke(cmd, args),
  listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  },
}));

import { UpdateBanner } from "../components/UpdateBanner";
import { CrashNotice } from "./CrashNotice";
import { crash_report_text, type WebviewCrashReport } from "./crashReport";

const REPORT: WebviewCrashReport = {
  id: "r-1",
  timestampMs: 1766800000000,
  appVersion: "0.2.44",
  operatingSystem: "linux-x86_64",
  browserPid: 4242,
  processKind: "browser-process-exited",
  reasonCode: 0,
  exitCode: null,
  exitCodeHex: null,
  suspectedApp: "ReShade",
  suspectedModule: "/opt/reshade/libreshade.so",
  confidence: "high",
  candidateModules: ["/opt/reshade/libreshade.so", "/home/me/libhook.so"],
  recovery: "restart",
  diagnosticLogPath: "/home/me/.local/share/x/logs/browser-capture.log",
};

afterEach(() => {
  cleanup();
  invoke.mockReset();
  listeners.clear();
});

describe("crash_report_text", () => {
  const lines = (r: WebviewCrashReport) => crash_report_text(r).split("\n");
  it("writes the eighteen lines in order", () => {
    const out = lines(REPORT);
    expect(out[0]).toBe("WEBVIEW2 FAILURE REPORT — BRIMO LIVE");
    expect(out[1]).toBe("ID: r-1");
    expect(out[5]).toBe("Browser PID: 4242");
    expect(out[7]).toBe("WebView2 reason: 0");
    expect(out[8]).toBe("Exit code: unavailable");
    expect(out[11]).toBe("Confidence: strong indication");
    expect(out.slice(12, 15)).toEqual(["Candidate external DLLs:", "  - /opt/reshade/libreshade.so", "  - /home/me/libhook.so"]);
    expect(out.at(-2)).toBe("");
    expect(out.at(-1)).toBe("This report does not contain TikTok cookies or credentials.");
    expect(out).toHaveLength(19); // two candidate modules make line 14 two lines
  });
  it.each([
    ["pid 0 is unavailable", { browserPid: 0 }, 5, "Browser PID: unavailable"],
    ["no reason is unavailable", { reasonCode: null }, 7, "WebView2 reason: unavailable"],
    ["hex exit code first", { exitCode: 3221225477, exitCodeHex: "0xC0000005" }, 8, "Exit code: 0xC0000005"],
    ["decimal exit code", { exitCode: 139 }, 8, "Exit code: 139"],
    ["no process", { processKind: "" }, 6, "Process: unknown"],
    ["no app", { suspectedApp: "" }, 9, "Suspected application: not identified"],
    ["low", { confidence: "low" }, 11, "Confidence: possible indication"],
    ["other", { confidence: "maybe" }, 11, "Confidence: not identified"],
    ["no modules", { candidateModules: [] }, 13, "  - no external DLL was identified"],
    ["missing modules", { candidateModules: undefined }, 13, "  - no external DLL was identified"],
  ])("%s", (_name, change, index, expected) => {
    expect(lines({ ...REPORT, ...change })[index]).toBe(expected);
  });
});

describe("CrashNotice", () => {
  it("shows nothing without a pending report, and nothing when the call fails", async () => {
    for (const answer of [() => Promise.resolve(null), () => Promise.reject(new Error("down"))]) {
      invoke.mockImplementationOnce(answer);
      const { container } = render(<CrashNotice />);
      await waitFor(() => expect(invoke).toHaveBeenCalledWith("webview_crash_report_pending", undefined));
      expect(container.innerHTML).toBe("");
      cleanup();
      invoke.mockReset();
    }
  });

  it("names the probable cause only for a strong indication with an application", async () => {
    invoke.mockResolvedValueOnce(REPORT);
    render(<CrashNotice />);
    await screen.findByText("Probable cause: ReShade");
    expect(screen.getByText("The DLL /opt/reshade/libreshade.so was loaded in WebView2 and may have caused the crash.")).toBeTruthy();
    cleanup();
    invoke.mockResolvedValueOnce({ ...REPORT, suspectedApp: "" });
    render(<CrashNotice />);
    await screen.findByText("The cause could not be confirmed");
  });

  it("closes at once and dismisses the report by its id", async () => {
    invoke.mockResolvedValueOnce(REPORT).mockResolvedValue(null);
    render(<CrashNotice />);
    const buttons = await screen.findAllByRole("button", { name: "Close" });
    fireEvent.click(buttons[0]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(invoke).toHaveBeenLastCalledWith("webview_crash_report_dismiss", { reportId: "r-1" });
  });

  it("copies the report and says so for 2.5 s", async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn().mockResolvedValue(undefined);
      Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
      invoke.mockResolvedValueOnce(REPORT);
      render(<CrashNotice />);
      await act(async () => {});
      fireEvent.click(screen.getByRole("button", { name: "Copy error" }));
      await act(async () => {});
      expect(writeText).toHaveBeenCalledWith(crash_report_text(REPORT));
      await act(async () => void vi.advanceTimersByTime(2400));
      expect(screen.getByRole("button", { name: "Error copied ✓" })).toBeTruthy();
      await act(async () => void vi.advanceTimersByTime(200));
      expect(screen.getByRole("button", { name: "Copy error" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("UpdateBanner", () => {
  const UPDATE = { rid: 3, currentVersion: "0.2.44", version: "0.3.0", date: null, body: "Faster start" };
  const progress = (event: string, data: unknown) => act(() => listeners.get("updater-progress")?.({ payload: { rid: 3, event, data } }));

  it("shows nothing when there is no update or the check fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    invoke.mockRejectedValueOnce("updates are off");
    const { container } = render(<UpdateBanner />);
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[update] checagem falhou:", "updates are off"));
    expect(container.innerHTML).toBe("");
    warn.mockRestore();
  });

  it("downloads with a full bar until the size is known, then the percentage, then installs", async () => {
    let settle: (v: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string) => {
      if (cmd === "plugin:updater|check") return Promise.resolve(UPDATE);
      return new Promise((resolve) => (settle = resolve));
    });
    render(<UpdateBanner />);
    await screen.findByText("Update available — version 0.3.0");
    screen.getByText("Faster start");
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    await screen.findByText("Downloading...");
    expect((document.querySelector(".progress-fill") as HTMLElement).style.width).toBe("100%");
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("plugin:updater|download_and_install", { rid: 3 }));
    progress("Started", { contentLength: 200 });
    progress("Progress", { chunkLength: 50 });
    await screen.findByText("Downloading... 25%");
    progress("Finished", {});
    await screen.findByText("Downloading... 100% — installing, the app will restart");
    settle(null);
  });

  it("shows a failure translated and tries again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    invoke.mockImplementation((cmd: string) =>
      cmd === "plugin:updater|check" ? Promise.resolve(UPDATE) : Promise.reject("the update package failed its signature check"),
    );
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
    await screen.findByText("Could not update: The update could not be installed.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(invoke.mock.calls.filter(([c]) => c === "plugin:updater|download_and_install")).toHaveLength(2));
  });

  it("Later hides it until it is made again", async () => {
    invoke.mockResolvedValue(UPDATE);
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Later" }));
    expect(screen.queryByText("Update available — version 0.3.0")).toBeNull();
    cleanup();
    render(<UpdateBanner />);
    await screen.findByText("Update available — version 0.3.0");
  });
});
