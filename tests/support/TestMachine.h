#pragma once
// The machine as every test program finds it, whatever this machine holds: no account, session,
// settings or folder of the machine's own changes what a test sees.
//
// - No graphical session is active: the logind stand-in (fake-loginctl) answers with none,
//   whatever logind would say of the people logged in here.
// - The program account does not exist: ORVANE_PROGRAM_USER names an account no machine has,
//   whether or not the installed service made its account `orvane`.
// - The drive root and the registry store are folders of this process's own, removed when it
//   ends, not those of an installed service (`/` and /var/lib/orvane/registry).
// - The user's runtime folder (XDG_RUNTIME_DIR) is one of this process's own, private to it as
//   a login session's is to its user: not that of the session a shell runs in, and never missing
//   (where it is, as for root in CI, every Qt program with a screen warns that it falls back to
//   one in /tmp at start, a line nobody could act on).
// - The service's other settings have their defaults: whatever a shell exported is dropped.
//
// A test that wants an account, a session or folders sets its own (ScopedEnv, DriveRoot,
// TestSettings, LocalUser) and puts these back afterwards.

namespace testmachine {

// The name ORVANE_PROGRAM_USER holds: an account that no machine has.
inline constexpr char kNoAccount[] = "orvane-test-no-account";

// Sets this process's environment as above; every test program's main calls it first.
void isolate();

} // namespace testmachine
