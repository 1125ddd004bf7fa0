#pragma once
// Test wiring of the SDO engine: a fake clock, the frames the engine sent,
// frame tables of (sent, received) frames, and an in-process pairing with the
// simulated machine node.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "canopen/sdo.h"
#include "machine_node.h"
#include "pty_pair.h"

namespace sdotest {

using canopen::SdoFrame;

inline SdoFrame frame(uint16_t cob, const std::string& hexText) {
  SdoFrame f;
  f.cobId = cob;
  auto b = testsupport::bytes(hexText);
  f.len = uint8_t(b.size());
  for (size_t i = 0; i < b.size() && i < 8; ++i) f.data[i] = b[i];
  return f;
}

inline std::string show(const SdoFrame& f) {
  char head[16];
  std::snprintf(head, sizeof head, "%03X: ", unsigned(f.cobId));
  return head + testsupport::hex(std::vector<uint8_t>(f.data, f.data + f.len));
}

// One line of a frame table: '>' the engine sends it, '<' it receives it.
struct Step {
  char dir;
  uint16_t cob;
  std::string bytes;
};

struct Wire {
  explicit Wire(canopen::SdoConfig config = {})
      : engine(config, [this](const SdoFrame& f) { sent.push_back(f); }, [this] { return now; }) {}

  // Plays the table: checks every frame the engine sends, in order, and feeds
  // the received ones. Nothing else may be sent.
  void play(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (s.dir == '<') {
        engine.onFrame(frame(s.cob, s.bytes));
        continue;
      }
      ASSERT_FALSE(sent.empty()) << "expected " << show(frame(s.cob, s.bytes)) << ", nothing sent";
      EXPECT_EQ(show(sent.front()), show(frame(s.cob, s.bytes)));
      sent.pop_front();
    }
    EXPECT_TRUE(sent.empty()) << "unexpected " << (sent.empty() ? "" : show(sent.front()));
  }

  uint64_t now = 1000;
  std::deque<SdoFrame> sent;
  canopen::SdoEngine engine;
};

// The engine and the simulated node joined in-process; frames are passed one
// at a time so that neither side is re-entered.
struct Paired {
  explicit Paired(canopen::SdoConfig config = {})
      : engine(config, [this](const SdoFrame& f) { toNode.push_back(f); }, [this] { return now; }) {
    node.setOutput([this](const simnode::Frame& f) {
      SdoFrame s;
      s.cobId = f.id;
      s.len = uint8_t(f.data.size());
      for (size_t i = 0; i < f.data.size() && i < 8; ++i) s.data[i] = f.data[i];
      toEngine.push_back(s);
    });
    node.powerOn();
    toEngine.clear();
  }

  // Delivers frames both ways until the bus is quiet.
  void run() {
    while (!toNode.empty() || !toEngine.empty()) {
      while (!toNode.empty()) {
        SdoFrame f = toNode.front();
        toNode.pop_front();
        ++framesToNode;
        node.receive({f.cobId, false, std::vector<uint8_t>(f.data, f.data + f.len)});
      }
      while (!toEngine.empty()) {
        SdoFrame f = toEngine.front();
        toEngine.pop_front();
        ++framesToEngine;
        engine.onFrame(f);
      }
    }
  }

  uint64_t now = 1000;
  std::deque<SdoFrame> toNode, toEngine;
  size_t framesToNode = 0, framesToEngine = 0;
  simnode::MachineNode node{10};
  canopen::SdoEngine engine;
};

// Records completions: node id and how often.
struct Completions {
  canopen::SdoCompletion callback() {
    return [this](uint8_t node) {
      nodes.push_back(node);
    };
  }
  std::vector<uint8_t> nodes;
};

}  // namespace sdotest
