#pragma once
// The language of the application's texts (QML singleton "Language"): the
// choices, the selected one, and the application texts the views show, in
// that language. `texts` maps a text's source wording to its translation and
// is refilled when the language changes.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "ViewEngine.hpp"
#include "protocol/Observation.hpp"

class QJSEngine;

namespace brimlock::host {

class LanguageView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Language)
  QML_SINGLETON
  Q_PROPERTY(QStringList titles READ titles NOTIFY titlesChanged FINAL)
  Q_PROPERTY(int index READ index NOTIFY indexChanged FINAL)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged FINAL)

 public:
  explicit LanguageView(ViewEngine& engine);
  ~LanguageView() override;
  static LanguageView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<LanguageView>(engine); }

  QStringList titles() const { return titles_; }
  int index() const { return index_; }
  QVariantMap texts() const { return texts_; }

  // Chooses the language at `index` of `titles`; any other index does nothing.
  Q_INVOKABLE void select(int index);

 Q_SIGNALS:
  void titlesChanged();
  void indexChanged();
  void textsChanged();

 private:
  void refresh();

  Coalesced refresh_;
  QStringList titles_;
  int index_ = 0;
  QVariantMap texts_;
  protocol::ObservationSubscription language_;
};

}  // namespace brimlock::host
