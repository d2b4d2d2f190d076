// Keeps the launch token from the link's fragment for this tab only, then
// shows the service's build identity and phase.
(function () {
  "use strict";
  var match = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem("korvelin.token", match[1]);
    history.replaceState(null, "", location.pathname);
  }
  var token = sessionStorage.getItem("korvelin.token");
  var status = document.getElementById("status");
  if (!token) {
    status.textContent = "缺少启动令牌：请使用启动时显示的链接打开。";
    return;
  }
  function get(path) {
    return fetch(path, { headers: { Authorization: "Bearer " + token } }).then(function (answer) {
      return answer.json().then(function (body) {
        if (!answer.ok) throw new Error(body && body.error ? body.error.message : answer.statusText);
        return body;
      });
    });
  }
  Promise.all([get("/api/v1/service/build"), get("/api/v1/service")]).then(function (both) {
    document.getElementById("version").textContent = both[0].backend_version;
    document.getElementById("service-id").textContent = both[0].service_id;
    document.getElementById("phase").textContent = both[1].phase || "";
    document.getElementById("service").hidden = false;
    status.textContent = "已连接。";
  }).catch(function (error) {
    status.textContent = "无法连接 Lab 服务：" + error.message;
  });
})();
