/*
 * Builds the page half of the IPC bridge and takes apart the messages that half sends.
 * bridge_script puts the key into the script text; the page's invoke then starts each message head
 * with that key, and parse_bridge_message splits the head into key, name and two flags. The key is
 * only copied out here, so comparing it is the caller's part. Traffic the other way is a line of
 * JavaScript from channel_call, which finds its Channel by number through the receive function the
 * script installed.
 */
#include "shell/bridge_script.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qlr::shell {

namespace {
// The heads made in headOf and the reading in parse_bridge_message must change together. A call of
// 'greet' with an object sends KEY, then "greet" in quotes, then 0, each on its own line; a bytes
// argument makes the flag 1, and a background call adds a line with b. The four endings sit in an
// array indexed by bytes + 2 * background, so a background call with bytes takes index 3. The key
// lands between single quotes, so it must hold no quote, backslash or newline.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.__QLR__ || window.top !== window) return;
  var key = '@KEY@';
  // The window's page extension gives this function to the program's own top frame only.
  var send = window.__qlrSend;
  if (typeof send !== 'function') return;
  try { delete window.__qlrSend; } catch (e) {}
  var nextChannel = 1;
  var channels = new Map();

  function Channel(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage || null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __qlrChannel: this.id }; };
  Channel.prototype.close = function () { channels.delete(this.id); };

  function bytesOf(b64) {
    var text = atob(b64);
    var out = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out.buffer;
  }

  // A long answer comes as the bytes of its UTF-8 text, read here in one pass. Bytes that are
  // not UTF-8 read as an empty text, as a short answer's do; a byte order mark stays.
  // The web view holds on to the last text a decoder gave the page until the next one: a sync
  // read of megabytes, parsed and let go, stayed for as long as the page sat idle after it. A
  // few letters decoded after each long answer take its place there.
  var decoder = null;
  var letters = null;
  function textOf(buffer) {
    if (!decoder) {
      decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
      letters = new Uint8Array([113, 108, 114, 45, 116, 101, 120, 116]);
    }
    var text;
    try { text = decoder.decode(buffer); } catch (e) { text = ''; }
    decoder.decode(letters);
    return text;
  }

  // options.background: a fill the page started on its own, which the program runs apart
  // from what the user asked for. The argument text travels beside the message head, so it is
  // never joined into one string; the answer settles the call's one promise as it arrives.
  // A command's message heads are made on its first call, not on every one: the key, the name
  // and the four flag endings never change. The names are the program's few commands.
  var heads = new Map();
  function headOf(cmd, bytes, background) {
    var name = String(cmd);
    var made = heads.get(name);
    if (!made) {
      var start = key + '\n' + JSON.stringify(name) + '\n';
      made = [start + '0', start + '1', start + '0\nb', start + '1\nb'];
      if (heads.size >= 512) heads.clear();
      heads.set(name, made);
    }
    return made[(bytes ? 1 : 0) + (background ? 2 : 0)];
  }

  function invoke(cmd, args, options) {
    var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    var body = bytes ? 'null' : args === undefined || args === null ? '{}' : JSON.stringify(args);
    var head = headOf(cmd, bytes, !!(options && options.background === true));
    return new Promise(function (resolve, reject) {
      send(head, body, function (kind, r) {
        try {
          if (r instanceof ArrayBuffer) r = textOf(r);
          if (typeof r !== 'string') throw 'IPC: malformed answer';
          if (kind === 'e') throw r;
          if (kind === 'b') resolve(bytesOf(r));
          // A text answer comes as the text itself.
          else if (kind === 's' || kind === 't') resolve(r);
          else resolve(JSON.parse(r));
        } catch (e) {
          reject(e);
        }
      });
    });
  }

  // Events come from the shell's event bus through a channel; listen answers at once with
  // a function that removes the handler.
  function listen(event, handler) {
    var ch = new Channel(function (msg) {
      try { handler({ event: msg.event, id: msg.id, payload: msg.payload }); } catch (e) { console.error(e); }
    });
    var id = invoke('plugin:event|listen', { event: event, handler: ch });
    return function () {
      ch.close();
      id.then(function (eventId) { return invoke('plugin:event|unlisten', { event: event, eventId: eventId }); })
        .catch(function () {});
    };
  }

  var closers = new Set();
  function beforeClose(fn) {
    closers.add(fn);
    return function () { closers.delete(fn); };
  }
  // A text from any of them is a question the shell asks before the window closes: the page
  // could not keep what it holds.
  function runBeforeClose() {
    return Promise.allSettled(Array.from(closers, function (fn) {
      try { return Promise.resolve(fn()); } catch (e) { return Promise.reject(e); }
    })).then(function (all) {
      for (var i = 0; i < all.length; i++)
        if (all[i].status === 'fulfilled' && typeof all[i].value === 'string' && all[i].value) return all[i].value;
      return null;
    });
  }

  function receive(kind, target, payload) {
    if (kind !== 'c') return;
    var ch = channels.get(target);
    if (ch && typeof ch.onmessage === 'function') ch.onmessage(payload);
  }

  Object.defineProperty(window, '__QLR__', {
    value: Object.freeze({ invoke: invoke, listen: listen, Channel: Channel, beforeClose: beforeClose }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__QLR_RECV__', {
    value: receive, writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__QLR_CLOSE__', {
    value: runBeforeClose, writable: false, configurable: false, enumerable: false
  });
})();)JS";
}  // namespace

std::string bridge_script(std::string_view ipc_key) {
    std::string s(kBridge);
    // The placeholder is five characters long and occurs once in the script. It has to stay there:
    // without it find gives npos and replace throws std::out_of_range.
    auto at = s.find("@KEY@");
    s.replace(at, 5, ipc_key);
    return s;
}

// On false, `out` may already hold the new key, so its fields count only after true.
bool parse_bridge_message(std::string_view head, std::string_view args, BridgeMessage& out) {
    // The first newline ends the key and the second ends the name. JSON.stringify writes a newline
    // inside a name as an escape, so a name cannot move the second split.
    auto a = head.find('\n');
    if (a == std::string_view::npos) return false;
    auto b = head.find('\n', a + 1);
    if (b == std::string_view::npos) return false;
    out.key = std::string(head.substr(0, a));
    // A name of printable ASCII with nothing escaped (every command's) is the text between its
    // quotes; any other goes through the JSON parser, which also refuses what is not JSON.
    const std::string_view quoted = head.substr(a + 1, b - a - 1);
    // The size test keeps a lone quote from passing as both the opening and the closing one, and
    // keeps the range below from running backwards. Two quotes with nothing between them pass as
    // an empty name.
    const bool plain = quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"' &&
                       std::all_of(quoted.begin() + 1, quoted.end() - 1,
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (plain) {
        out.name.assign(quoted.substr(1, quoted.size() - 2));
    } else {
        // With exceptions turned off, bad JSON comes back as a discarded value; that is not a
        // string, so it leaves by the same return as a number or an object would.
        auto name = nlohmann::json::parse(quoted, nullptr, false);
        if (!name.is_string()) return false;
        out.name = name.get<std::string>();
    }
    const std::string_view flags = head.substr(b + 1);
    // The background mark is taken off before the bytes flag is compared: "1\nb" sets background,
    // loses two characters and leaves "1", so bytes is true. A plain "0" leaves both false.
    out.background = flags.ends_with("\nb");
    out.bytes = flags.substr(0, flags.size() - (out.background ? 2 : 0)) == "1";
    // Spare room after the text lets the argument reader read it in place.
    out.args_json.clear();
    // The extra 64 bytes are capacity only; size() still equals the length of the argument text.
    out.args_json.reserve(args.size() + 64);
    out.args_json.append(args);
    return true;
}

// The message is pasted in as a JavaScript expression, so it must be complete JSON already.
// Channel 7 with {"a":1} ends in ('c',7,{"a":1}). The && turns the line into a no-op on a page
// where the script did not install its receiver, and receive itself drops a message for a closed
// channel.
std::string channel_call(unsigned long long channel_id, std::string_view message_json) {
    return fmt::format("window.__QLR_RECV__&&window.__QLR_RECV__('c',{},{});", channel_id, message_json);
}

}  // namespace qlr::shell
