#include "host/StatusPage.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "platform/Outcome.h"

namespace {

using Json = nlohmann::ordered_json;

// Zero stands for "no such moment" and becomes null, which the script shows as a dash or as its
// own wording instead of a date in 1970.
Json Time(std::int64_t aMillis) {
  return aMillis == 0 ? Json(nullptr) : Json(platform::isoUtc(aMillis));
}

Json TextOrNull(const std::string& aText) { return aText.empty() ? Json(nullptr) : Json(aText); }

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the answer. Values that do not apply are written as null rather than left out, so the script can
// read each key without testing that it exists.
Json FactsJson(const TStatusFacts& f) {
  Json j = Json::object();
  j["version"] = f.version;
  j["now"] = Time(f.now);
  j["runningSince"] = Time(f.runningSince);
  j["pairing"] = {{"payload", TextOrNull(f.pairingPayload)},
                  {"image", TextOrNull(f.pairingImageUrl)}};
  // A socket port of 0 becomes null, which the page shows in red as not listening; the REST port
  // is passed on as it is.
  j["network"] = {{"address", TextOrNull(f.address)},
                  {"restPort", f.restPort},
                  {"socketPort", f.socketPort == 0 ? Json(nullptr) : Json(f.socketPort)}};
  j["phones"] = {{"socketConnected", f.socketPhones},
                 {"restSessionsLastMinute", f.restSessionsLastMinute}};
  j["queue"] = {{"length", f.queueLength}};
  Json poller = Json::object();
  poller["lastCycleAt"] = Time(f.pollerCycleAt);
  // The cycle time decides whether the other poller fields mean anything. Before the first cycle
  // outcome, rows and error are all null; afterwards exactly one of rows and error is set. A
  // failed cycle with pollerRows at 7 gives outcome "error", rows null and the error text.
  poller["outcome"] = f.pollerCycleAt == 0 ? Json(nullptr) : Json(f.pollerOk ? "ok" : "error");
  poller["rows"] = f.pollerCycleAt != 0 && f.pollerOk ? Json(f.pollerRows) : Json(nullptr);
  poller["error"] = f.pollerCycleAt != 0 && !f.pollerOk ? Json(f.pollerError) : Json(nullptr);
  j["poller"] = std::move(poller);
  Json database = Json::object();
  // With neither a success nor a failure on record the answer is null, not false, so a service
  // that has just started is shown as having no data instead of an unreachable database.
  if (f.databaseContactAt == 0 && f.databaseErrorAt == 0) {
    database["reachable"] = nullptr;
  } else {
    // The later event wins, and a tie counts as reachable. Contact at 5000 and error at 4000 give
    // true; contact at 4000 and error at 5000 give false; an error with no contact yet gives
    // false.
    database["reachable"] = f.databaseContactAt != 0 && f.databaseContactAt >= f.databaseErrorAt;
  }
  database["lastContactAt"] = Time(f.databaseContactAt);
  database["lastErrorAt"] = Time(f.databaseErrorAt);
  // The last error stays in the answer after the database has recovered, so a reader must look at
  // reachable first, as the script does.
  database["lastError"] = f.databaseErrorAt == 0 ? Json(nullptr) : Json(f.databaseError);
  j["database"] = std::move(database);
  Json push = Json::object();
  // Passed on unchanged: the script translates the words it knows and shows an unknown one as it
  // stands.
  push["way"] = f.pushWay;
  push["lastAt"] = Time(f.pushAt);
  push["lastOutcome"] = TextOrNull(f.pushOutcome);
  push["lastDetail"] = TextOrNull(f.pushDetail);
  j["push"] = std::move(push);
  return j;
}

std::string Dump(const Json& aJson) {
  return aJson.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Works for element text and for quoted attribute values, since both kinds of quote are replaced.
// Each input character is handled once, so an ampersand it writes is not escaped again: a<b & c
// becomes a&lt;b &amp; c. Text that is already escaped would be escaped twice.
std::string HtmlEscaped(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Both bodies get the same headers. Each answer is a snapshot, hence no-store. The policy blocks
// whatever it does not list, so a font, style sheet or script loaded from a separate URL would not
// work until a directive here allows it.
platform::http::Response Answer(std::string aContentType, std::string aBody) {
  platform::http::Response response;
  response.status = 200;
  response.headers = {
      {"Content-Type", std::move(aContentType)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      // Only what the page carries itself, and its own /status.json.
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
       "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
       "frame-ancestors 'none'"},
  };
  response.body = std::move(aBody);
  return response;
}

// Ends after the head element; StatusHtml opens the body itself. The offline rules depend on a
// class the script puts on body: it reveals the banner and dims the facts, which stay readable.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TrivoDesk — состояние службы</title>
<style>
body{font-family:"DejaVu Sans",Arial,sans-serif;margin:0;background:#f3f4f6;color:#111827}
header{background:#1f2937;color:#fff;padding:12px 20px}
header h1{font-size:20px;margin:0}
header p{margin:4px 0 0;font-size:13px;color:#d1d5db}
main{display:flex;flex-wrap:wrap;gap:16px;padding:16px 20px}
section{background:#fff;border-radius:8px;box-shadow:0 1px 3px rgba(0,0,0,.15);padding:14px 18px}
section h2{font-size:15px;margin:0 0 10px;color:#374151}
#pairing{flex:0 0 auto;text-align:center}
#pairing img{width:264px;height:264px;image-rendering:pixelated;display:block;margin:0 auto}
#pairing-payload{font-family:"DejaVu Sans Mono",monospace;font-size:13px;margin-top:8px;word-break:break-all}
#facts{flex:1 1 420px}
table{border-collapse:collapse;width:100%}
th{text-align:left;font-weight:normal;color:#4b5563;padding:6px 12px 6px 0;vertical-align:top;width:45%}
td{padding:6px 0;font-weight:bold;vertical-align:top}
.ok{color:#047857}.bad{color:#b91c1c}.muted{color:#6b7280;font-weight:normal}
#offline{display:none;background:#b91c1c;color:#fff;font-size:18px;font-weight:bold;padding:14px 20px}
body.offline #offline{display:block}
body.offline main{opacity:.55}
footer{padding:0 20px 16px;font-size:12px;color:#6b7280}
</style>
</head>
)html";

// Each poll is scheduled only after the previous one has settled, so requests do not pile up on a
// slow service. The timeout is half a second shorter than the period: 3 s gives an abort after
// 2500 ms, and it covers reading the body too. failedSince keeps the time of the first failure in
// a row, and an answer clears it. Values are written through textContent, so markup in an error
// text is shown as text. The image source is set only when it differs from the last one.
constexpr std::string_view kScript = R"js(<script>
(function () {
  'use strict';
  var period = PERIOD * 1000, failedSince = null, refreshes = 0, shownImage = null;
  function el(id) { return document.getElementById(id); }
  function put(id, text, cls) {
    var e = el(id);
    e.textContent = text;
    e.className = cls || '';
  }
  function clock(iso) {
    if (!iso) return '—';
    var d = new Date(iso);
    return d.toLocaleString('ru-RU');
  }
  function ago(iso, nowIso) {
    if (!iso) return '';
    var s = Math.max(0, Math.round((new Date(nowIso) - new Date(iso)) / 1000));
    return ' (' + s + ' с назад)';
  }
  var ways = { none: 'не настроены', serverKey: 'ключ сервера (прежний способ)',
               serviceAccount: 'сервисный аккаунт' };
  function render(s) {
    put('version', s.version);
    put('running-since', clock(s.runningSince));
    if (s.pairing.image && s.pairing.image !== shownImage) {
      el('pairing-image').src = s.pairing.image;
      shownImage = s.pairing.image;
    }
    el('pairing-image').hidden = !s.pairing.image;
    put('pairing-payload', s.pairing.payload || 'код ещё не построен', s.pairing.payload ? '' : 'muted');
    put('address', s.network.address || 'не найден', s.network.address ? '' : 'bad');
    put('rest-port', String(s.network.restPort));
    put('socket-port', s.network.socketPort === null ? 'не слушает' : String(s.network.socketPort),
        s.network.socketPort === null ? 'bad' : '');
    put('socket-phones', String(s.phones.socketConnected));
    put('rest-sessions', String(s.phones.restSessionsLastMinute));
    put('queue-length', String(s.queue.length));
    var p = s.poller;
    if (!p.lastCycleAt) {
      put('poller-time', 'циклов ещё не было', 'muted');
      put('poller-outcome', '—', 'muted');
    } else {
      put('poller-time', clock(p.lastCycleAt) + ago(p.lastCycleAt, s.now));
      if (p.outcome === 'ok') put('poller-outcome', 'успешно, готовых блюд: ' + p.rows, 'ok');
      else put('poller-outcome', 'ошибка: ' + p.error, 'bad');
    }
    var d = s.database;
    if (d.reachable === null) put('database', 'нет данных', 'muted');
    else if (d.reachable) put('database', 'доступна, последний ответ ' + clock(d.lastContactAt), 'ok');
    else put('database', 'недоступна с ' + clock(d.lastErrorAt) + ': ' + d.lastError, 'bad');
    put('push-way', ways[s.push.way] || s.push.way, s.push.way === 'none' ? 'muted' : '');
    var last = s.push;
    if (!last.lastOutcome) put('push-last', 'ещё не было', 'muted');
    else if (last.lastOutcome === 'sent') put('push-last', 'отправлено ' + clock(last.lastAt), 'ok');
    else if (last.lastOutcome === 'skipped')
      put('push-last', 'не отправлено ' + clock(last.lastAt) + ': ' + last.lastDetail, 'muted');
    else put('push-last', 'ошибка ' + clock(last.lastAt) + ': ' + last.lastDetail, 'bad');
    put('updated', 'Обновлено: ' + new Date().toLocaleTimeString('ru-RU') +
        '; обновляется каждые ' + PERIOD + ' с без перезагрузки страницы.');
  }
  function answered(s) {
    failedSince = null;
    document.body.classList.remove('offline');
    render(s);
    refreshes += 1;
    document.body.setAttribute('data-refreshes', String(refreshes));
  }
  function silent() {
    if (failedSince === null) failedSince = new Date();
    document.body.classList.add('offline');
    put('offline', 'Служба TrivoDesk не отвечает с ' + failedSince.toLocaleTimeString('ru-RU') +
        '. Данные ниже устарели.');
  }
  function refresh() {
    var ctl = new AbortController();
    var timer = setTimeout(function () { ctl.abort(); }, period - 500);
    fetch('/status.json', { cache: 'no-store', signal: ctl.signal })
      .then(function (r) { if (!r.ok) throw new Error('HTTP ' + r.status); return r.json(); })
      .then(answered, silent)
      .then(function () { clearTimeout(timer); setTimeout(refresh, period); });
  }
  refresh();
})();
</script>
)js";

}  // namespace

std::string StatusJson(const TStatusFacts& aFacts) { return Dump(FactsJson(aFacts)); }

// Gives a usable page before the script's first poll: the pairing code can be scanned at once, and
// the other facts hold placeholders. The body is built in document order, with the script last so
// that the elements it looks up already exist.
std::string StatusHtml(const TStatusFacts& aFacts) {
  std::string html(kHead);
  html += "<body data-refreshes=\"0\">\n<div id=\"offline\" role=\"alert\"></div>\n";
  html += "<header><h1>TrivoDesk — состояние службы</h1><p>Версия <span id=\"version\">" +
          HtmlEscaped(aFacts.version) + "</span>, работает с <span id=\"running-since\">" +
          HtmlEscaped(platform::isoUtc(aFacts.runningSince)) + "</span></p></header>\n<main>\n";
  // The pairing code is drawn here already; the script replaces it when a new one is built.
  html +=
      "<section id=\"pairing\"><h2>Подключение телефона</h2><img id=\"pairing-image\" alt=\"QR-код "
      "для подключения\"";
  // The img tag is still open here. Without a picture it gets the hidden attribute and no src; the
  // script removes hidden once an image arrives. The next append closes the tag.
  if (aFacts.pairingImageUrl.empty()) {
    html += " hidden";
  } else {
    html += " src=\"" + HtmlEscaped(aFacts.pairingImageUrl) + "\"";
  }
  html +=
      "><div id=\"pairing-payload\">" + HtmlEscaped(aFacts.pairingPayload) + "</div></section>\n";
  // Each id must be one the script fills, or the cell keeps its ellipsis; an id the script uses
  // but the page lacks would stop render at that point. Label and id go in unescaped, so pass only
  // fixed texts free of markup.
  const auto row = [&html](const char* aLabel, const char* aId) {
    html += std::string("<tr><th>") + aLabel + "</th><td id=\"" + aId + "\">…</td></tr>\n";
  };
  html += "<section id=\"facts\"><h2>Служба</h2><table>\n";
  row("Адрес этого компьютера", "address");
  row("Порт REST", "rest-port");
  row("Порт сокет-канала", "socket-port");
  row("Телефонов на сокет-канале сейчас", "socket-phones");
  row("Сессий REST за последнюю минуту", "rest-sessions");
  row("Уведомлений в очереди", "queue-length");
  row("Последний цикл опроса", "poller-time");
  row("Итог цикла", "poller-outcome");
  row("База данных", "database");
  row("Push-уведомления", "push-way");
  row("Последний push", "push-last");
  html += "</table></section>\n</main>\n<footer id=\"updated\">Загрузка данных…</footer>\n";
  html +=
      "<noscript><p>Для обновления страницы нужен JavaScript; те же данные: "
      "<a href=\"/status.json\">/status.json</a>.</p></noscript>\n";
  // A working copy, because kScript is constant. Every PERIOD is replaced by the number of
  // seconds, so "PERIOD * 1000" becomes "3 * 1000" and the footer text names the same interval.
  // The search is case-sensitive and leaves the variable period alone. It restarts from the
  // beginning each time and ends because digits cannot form the word again.
  std::string script(kScript);
  const std::string period = std::to_string(TStatusPage::kRefreshSeconds);
  for (std::size_t at; (at = script.find("PERIOD")) != std::string::npos;) {
    script.replace(at, 6, period);
  }
  html += script;
  html += "</body>\n</html>\n";
  return html;
}

// An enabled page needs a callable source, since calling an empty std::function throws. A disabled
// page returns from Serve before the source is used.
TStatusPage::TStatusPage(TStatusSource aSource, bool aEnabled)
    : fSource(std::move(aSource)), fEnabled(aEnabled) {}

bool TStatusPage::Serves(std::string_view aMethod, std::string_view aTarget) const {
  // HEAD too: the server sends the headers of the GET answer without its body.
  if (!fEnabled || (aMethod != "GET" && aMethod != "HEAD")) return false;
  const std::string_view path = aTarget.substr(0, aTarget.find('?'));
  return path == "/status.json" || path == "/status";
}

std::optional<platform::http::Response> TStatusPage::Serve(
    const platform::http::Request& aRequest) const {
  if (!Serves(aRequest.method, aRequest.target)) return std::nullopt;
  std::string_view path = aRequest.target;
  path = path.substr(0, path.find('?'));
  if (path == "/status.json") {
    return Answer("application/json; charset=utf-8", StatusJson(fSource()));
  }
  if (path == "/status") return Answer("text/html; charset=utf-8", StatusHtml(fSource()));
  return std::nullopt;
}
