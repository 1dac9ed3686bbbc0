#pragma once
// The privacy policy (QML singleton "Privacy"): its sections, in order, and
// the "Privacy" texts in the selected language ("policy.title",
// "policy.updated", and "<section>.title" and "<section>.body" of each
// section), refilled when the language changes.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "ViewEngine.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class PrivacyView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Privacy)
  QML_SINGLETON
  Q_PROPERTY(QStringList sections READ sections CONSTANT FINAL)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged FINAL)

 public:
  explicit PrivacyView(ViewEngine& engine);
  ~PrivacyView() override;
  static PrivacyView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<PrivacyView>(engine); }

  QStringList sections() const { return sections_; }
  QVariantMap texts() const { return texts_; }

 Q_SIGNALS:
  void textsChanged();

 private:
  void refresh();

  Coalesced refresh_;
  QStringList sections_;
  QVariantMap texts_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host
