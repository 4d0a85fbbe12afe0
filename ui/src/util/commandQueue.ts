// Sends host commands strictly one after another: the host runs every command as a task of its own,
// so two sends in flight could complete in either order and undo each other.
export type CommandQueue = <T>(send: () => Promise<T>) => Promise<T>;

export function create_command_queue(): CommandQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return <T,>(send: () => Promise<T>): Promise<T> => {
    const run = tail.then(() => send());
    tail = run.catch(() => undefined);
    return run;
  };
}
