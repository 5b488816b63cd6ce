"use strict";
document.getElementById("login").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target;
  const shown = document.getElementById("login-error");
  shown.textContent = "";
  const res = await fetch("/api/login", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({user: form.user.value, password: form.password.value}),
  });
  if (res.ok) {
    window.location.assign("/");
    return;
  }
  let message = "login failed";
  try { message = (await res.json()).error || message; } catch (e) { /* not JSON */ }
  shown.textContent = message;
});
