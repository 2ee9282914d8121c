#pragma once

#include <vector>

// A dialog's template: every control with its place in dialog units,
// in template order, which is also the tab order.

enum class ControlKind { Tree, Label, RightLabel, LogView, GroupBox, PushButton, Edit, DigitsEdit, PasswordEdit, CheckBox,
                         CentredLabel, DropList, ColourButton };

struct TemplateControl {
  int id; // -1: a control nobody addresses
  ControlKind kind;
  const char *caption;
  int x, y, width, height;
};

struct DialogTemplate {
  const char *caption;
  int width, height;
  int font_points;
  std::vector<TemplateControl> controls;
};
