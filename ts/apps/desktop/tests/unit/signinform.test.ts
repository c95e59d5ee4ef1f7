import { describe, expect, test } from "vitest";
import { missingForAccount } from "../../src/ui/team/account/SignInForm";

describe("why Create account is still off", () => {
  const full = { url: "http://127.0.0.1:1", email: "a@x.test", handle: "ann", invite: "code", password: "pw-ann-12" };
  test.each([
    [{}, ""],
    [{ invite: " " }, "Create account needs the invitation link or team code your team's admin gives you."],
    [{ url: "", password: "" }, "Create account needs the server address and a password."],
    [{ password: "short" }, "Create account needs a password of at least 8 characters."],
    [{ email: "", handle: "", invite: "" },
      "Create account needs your email, a handle and the invitation link or team code your team's admin gives you."],
  ])("%o", (change, told) => {
    const f = { ...full, ...change };
    expect(missingForAccount(f.url, f.email, f.handle, f.invite, f.password)).toBe(told);
  });
});
