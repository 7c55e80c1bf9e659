#pragma once
// What assistive technology sees of the widgets that paint themselves: the check box's
// indicator (a check box whose "Toggle" action clicks it, so the state hears of it) and the
// progress ring (a progress bar with its value). Installed once, before the first of them.
namespace quorvel {

void installAccessibleWidgets();

}  // namespace quorvel
