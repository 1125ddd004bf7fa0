/*
 * Drives a ParameterGrid through its public calls while a host object notes what the grid asks of
 * its window. A test fills list rows and image bytes, calls open(), then types or clicks and reads
 * back cells and stored bytes. The context is fetched through a callback, so a change in ctx
 * counts from the grid's next use of it, while bytes changed directly show after a new fill. Texts
 * come back as group and number, such as T6/19, so tests do not depend on wording.
 */
#pragma once
// A parameter grid on its own data, with a recording stand-in for its window.
#include "parameters/parameter_grid.h"

#include <memory>

namespace grid_test {

using namespace parameters;

struct RecordingHost : GridHost {
  bool isMinimised = false;
  bool shown = false;
  int fits = 0;
  int fitGridHeight = 0;
  int fitShrink = 0;
  int gridHeight = 0;
  int focused = 0;
  bool minimised() const override { return isMinimised; }
  bool visibleNormal() const override { return shown; }
  // Keeps the values of the last call and counts the calls, so a test can also prove that no fit
  // took place.
  void fitToRows(int g, int shrink) override {
    ++fits;
    fitGridHeight = g;
    fitShrink = shrink;
  }
  void setGridHeight(int g) override { gridHeight = g; }
  void focusGrid() override { ++focused; }
};

// Row of a list: type, factor, min, max, flags, offset, step, access.
struct Row {
  int type = kUChar;
  const char* factor = "1";
  int min = 0;
  int max = 255;
  int flags = 1;
  int offset = 0;
  int step = 0;
  int access = 1;
};

// The grid refers to the data and the host, and its context callback holds this. They are declared
// before the grid so that it is destroyed first, and a rig must not be moved.
struct GridRig {
  explicit GridRig(EditorKind kind = EditorKind::Classic, int module = 1)
      : data(std::make_unique<ParameterData>()) {
    ctx.selectedModule = module;
    grid = std::make_unique<ParameterGrid>(
        kind, *data, [](int g, int n) { return QStringLiteral("T%1/%2").arg(g).arg(n); },
        [this] { return ctx; });
    grid->setHost(&host);
  }

  // Module -1 stands for the one selected in the context at the time of the call.
  ParameterRow& row(int r, int module = -1) { return data->moduleTable.module(module < 0 ? ctx.selectedModule : module)[r]; }
  void set(int r, const Row& x, int module = -1) {
    ParameterRow& p = row(r, module);
    p.name = QStringLiteral("P%1").arg(r);
    p.description = QStringLiteral("Beschreibung %1").arg(r);
    p.type = std::uint8_t(x.type);
    p.factor = QString::fromUtf8(x.factor);
    p.min = x.min;
    p.max = x.max;
    p.flags = std::uint8_t(x.flags);
    p.offset = std::int16_t(x.offset);
    p.step = std::int16_t(x.step);
    p.access = std::uint8_t(x.access);
    p.unit = QStringLiteral("u");
  }
  std::uint8_t& image(int i, int module = -1) { return data->ParameterImage.at(module < 0 ? ctx.selectedModule : module, i); }
  QString& text(int r) { return data->ModuleParamValueText.at(ctx.selectedModule, r); }
  const QString& cell(int row, int column) const { return grid->sheet().cell(row, column); }
  GridEditState& state() { return data->grid; }

  void open() { grid->setUpWindow(true); }
  // Types the characters of `s` as keys of the main keyboard.
  void type(const char* s) {
    // Handles digits, point and minus; another character would turn into a key code of no meaning
    // here.
    for (const char* c = s; *c; ++c) {
      if (*c == '.') grid->keyDown(kKeyPeriod, false);
      else if (*c == '-') grid->keyDown(kKeyMinus, false);
      else grid->keyDown(kKey0 + (*c - '0'), false);
    }
  }
  // Makes `row` current as a user move.
  void goTo(int row) { grid->mouseDown(row); }
  int current() const { return grid->sheet().currentRow; }

  std::unique_ptr<ParameterData> data;
  EditorContext ctx;
  RecordingHost host;
  std::unique_ptr<ParameterGrid> grid;
};

}  // namespace grid_test
