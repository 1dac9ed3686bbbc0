/*
 * Hands a width and a desktop flag down a tree of attached objects. Storing a value passes it to
 * the attached children, and a child that holds its own value keeps it and stops it there. Setting
 * marks a value as own; resetting drops the mark and takes the parent's value again, or the
 * default without a parent.
 */
#include "PanelScale.hpp"

namespace brimlock::host {

PanelScale::PanelScale(QObject* parent) : QQuickAttachedPropertyPropagator(parent) {
  // Called here and not left to the base constructor, because it can call the virtual
  // attachedParentChange.
  initialize();
}

void PanelScale::storeWidth(double width) {
  if (width == width_) return;  // equal scales are no change
  // From 832 to 900 the tier stays Regular and only widthChanged fires; from 832 to 930
  // tierChanged follows.
  const auto before = tier();
  width_ = width;
  for (auto* child : attachedChildren())
    if (auto* scale = qobject_cast<PanelScale*>(child)) scale->inheritWidth(width);
  Q_EMIT widthChanged();
  if (tier() != before) Q_EMIT tierChanged();
}

void PanelScale::storeDesktop(bool desktop) {
  if (desktop == desktop_) return;
  desktop_ = desktop;
  for (auto* child : attachedChildren())
    if (auto* scale = qobject_cast<PanelScale*>(child)) scale->inheritDesktop(desktop);
  Q_EMIT desktopChanged();
}

void PanelScale::setWidth(double width) {
  ownWidth_ = true;
  storeWidth(width);
}

void PanelScale::resetWidth() {
  ownWidth_ = false;
  auto* parent = qobject_cast<PanelScale*>(attachedParent());
  storeWidth(parent ? parent->width() : defaultWidth);
}

void PanelScale::setDesktop(bool desktop) {
  ownDesktop_ = true;
  storeDesktop(desktop);
}

void PanelScale::resetDesktop() {
  ownDesktop_ = false;
  auto* parent = qobject_cast<PanelScale*>(attachedParent());
  storeDesktop(parent && parent->desktop());
}

void PanelScale::inheritWidth(double width) {
  if (!ownWidth_) storeWidth(width);
}

void PanelScale::inheritDesktop(bool desktop) {
  if (!ownDesktop_) storeDesktop(desktop);
}

void PanelScale::attachedParentChange(QQuickAttachedPropertyPropagator* newParent, QQuickAttachedPropertyPropagator*) {
  auto* parent = qobject_cast<PanelScale*>(newParent);
  inheritWidth(parent ? parent->width() : defaultWidth);
  inheritDesktop(parent && parent->desktop());
}

}  // namespace brimlock::host
