/*
 * Keeps what the phone knows of the Mac's launcher: its catalog, the command in flight, the active
 * context, the lock state and the Touch Bar. begin() records a request's id so that apply() can
 * match the replies to it, and must therefore run before the reply is applied. apply() changes the
 * state and returns which part changed, or `ignored` for a reply that is stale, oversized or
 * leaves nothing to show. Catalog requests, awaited commands and Touch Bar requests are tracked
 * apart, so one of each can be open at once. filtered() searches the finished or growing catalog
 * without changing it.
 */
#include "phone/LauncherState.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "protocol/TextCut.hpp"

namespace brimlock::phone {
namespace {

using protocol::LauncherReply;
using protocol::LauncherRequest;
using Command = LauncherRequest::Command;

// With no request awaited nothing matches, so a reply that comes after its request has ended is
// dropped.
bool matches(const std::optional<protocol::Uuid>& awaited, const protocol::Uuid& request) {
  return awaited.has_value() && *awaited == request;
}

// Tells which commands occupy `pending_` until an answer ends them. A new command kind that the
// user must wait for has to be added to this list, or begin() would not record it and its failure
// would be ignored.
bool isAwaitingCommand(const Command& command) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        return std::is_same_v<C, Command::Select> || std::is_same_v<C, Command::Resize> ||
               std::is_same_v<C, Command::Close> || std::is_same_v<C, Command::Perform> ||
               std::is_same_v<C, Command::CloseActive> || std::is_same_v<C, Command::PerformDock> ||
               std::is_same_v<C, Command::Unlock> || std::is_same_v<C, Command::ChooseDisplay>;
      },
      static_cast<const Command::Cases&>(command));
}

bool isSelect(const std::optional<LauncherRequest>& request) {
  return request && std::holds_alternative<Command::Select>(request->command);
}

// The user's locale, as the catalog's collation takes it: the C locale's
// stand-in sorts and compares by the root rules.
icu::Locale userLocale() {
  auto locale = icu::Locale::getDefault();
  if (std::string_view(locale.getName()).starts_with("en_US_POSIX")) locale = icu::Locale::getRoot();
  return locale;
}

// Containment at primary strength: letter case and diacritics do not count.
class Containment {
 public:
  explicit Containment(std::string_view query) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(userLocale(), status));
    if (U_FAILURE(status) || collator == nullptr) return;
    // Primary strength compares base letters only, so a query of "resume" finds "Résumé".
    collator->setStrength(icu::Collator::PRIMARY);
    collator_.reset(dynamic_cast<icu::RuleBasedCollator*>(collator.release()));
    if (collator_ == nullptr) return;
    pattern_ = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
    // The searcher needs some text to start with; each name replaces it.
    search_ = std::make_unique<icu::StringSearch>(pattern_, icu::UnicodeString(u" "), collator_.get(), nullptr, status);
    if (U_FAILURE(status)) search_.reset();
  }

  bool in(std::string_view text) {
    if (text.empty()) return false;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (search_ == nullptr) return unicode.indexOf(pattern_) >= 0;
    UErrorCode status = U_ZERO_ERROR;
    search_->setText(unicode, status);
    if (U_FAILURE(status)) return false;
    const auto found = search_->first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
  }

 private:
  // The search borrows the collator, so the collator is declared first: members are destroyed in
  // reverse order, and the search goes before what it uses.
  std::unique_ptr<icu::RuleBasedCollator> collator_;
  icu::UnicodeString pattern_;
  std::unique_ptr<icu::StringSearch> search_;
};

// The query without white space (newlines included) at either end.
std::string trimmed(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
  while (end > start) {
    // The end index is exclusive, so the character to test is the one before it; moving by code
    // point keeps a surrogate pair from being split.
    const int32_t before = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(before))) break;
    end = before;
  }
  std::string out;
  unicode.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

}  // namespace

// Sending a new request clears the last error, whatever the kind of request. A new awaited command
// also replaces the one before it, whose late answer then matches no id and is ignored.
void LauncherState::begin(const LauncherRequest& request) {
  error_.reset();
  const auto& command = request.command;
  if (std::holds_alternative<Command::Catalog>(command) || std::holds_alternative<Command::CatalogIcons>(command)) {
    seen_.clear();
    catalogID_ = request.id;
    // With nothing to show yet, pages go straight into `items_` and appear as they come. Otherwise
    // they gather in `incoming_`, so the old catalog stays whole on screen until the new one is
    // complete.
    if (items_.empty()) {
      incoming_.reset();
    } else {
      incoming_.emplace();
    }
  } else if (isAwaitingCommand(command)) {
    if (const auto* unlock = std::get_if<Command::Unlock>(&command)) {
      // The stored copy carries no password: only the id and the prompt are needed to match the
      // answer, and the secret should not live on in this state.
      pending_ = LauncherRequest(Command::Unlock{protocol::SecretString(), unlock->prompt}, request.id);
    } else {
      pending_ = request;
    }
  } else if (const auto* touchBar = std::get_if<Command::TouchBar>(&command)) {
    // Once the phone stops following the Touch Bar no updates are expected, so the mirrored one is
    // dropped rather than left to go stale.
    if (!touchBar->follow) touchBar_.reset();
  } else if (std::holds_alternative<Command::PressTouchBar>(command) ||
             std::holds_alternative<Command::SetTouchBar>(command)) {
    touchBarRequest_ = request.id;
    touchBarError_.reset();
  }
}

LauncherState::Change LauncherState::apply(const LauncherReply& reply) {
  return std::visit(
      [this](const auto& r) -> Change {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, LauncherReply::Page>) {
          return page(r);
        } else if constexpr (std::is_same_v<R, LauncherReply::Context>) {
          if (isSelect(pending_)) return Change::ignored;  // the coming `selected` carries it
          context_ = r.context;
          return Change::context;
        } else if constexpr (std::is_same_v<R, LauncherReply::Selected>) {
          // Both the id and the target must match. An answer to an earlier selection, or one that
          // names another target, must not end the current one or put its context in place.
          if (!pending_ || pending_->id != r.request || !(pending_->command == Command(Command::Select{r.target}))) {
            return Change::ignored;
          }
          pending_.reset();
          context_ = r.context;
          return Change::selected;
        } else if constexpr (std::is_same_v<R, LauncherReply::Presentation>) {
          // A selection the phone stage shows on a new track is answered by
          // the presentation in place of `selected`.
          const auto& offer = r.offer;
          // isSelect() comes first because it also proves that `pending_` holds a value; the later
          // terms dereference it.
          if (!isSelect(pending_) || pending_->id != offer.request || !offer.target ||
              !(pending_->command == Command(Command::Select{*offer.target})))
            return Change::ignored;
          pending_.reset();
          context_ = offer.context;
          return Change::selected;
        } else if constexpr (std::is_same_v<R, LauncherReply::Completed>) {
          return completed(r.request);
        } else if constexpr (std::is_same_v<R, LauncherReply::Failed>) {
          return failed(r);
        } else if constexpr (std::is_same_v<R, LauncherReply::CloseButton>) {
          closeButton_ = r.frame;
          return Change::closeButton;
        } else if constexpr (std::is_same_v<R, LauncherReply::LockState>) {
          locked_ = r.locked;
          // A prompt is kept only while the reply says the Mac is not locked; locking, or a reply
          // without a prompt, clears the old one.
          if (r.locked || !r.prompt) {
            authPrompt_.reset();
          } else {
            // The cut counts graphemes, so a long prompt never ends in the middle of a visible
            // character.
            authPrompt_ = protocol::cutGraphemes(*r.prompt, maxPrompt);
          }
          return Change::lock;
        } else if constexpr (std::is_same_v<R, LauncherReply::TouchBar>) {
          if (!protocol::TouchBar::valid(r.items)) return Change::ignored;
          touchBar_ = MirroredTouchBar{r.pid, r.items};
          return Change::touchBar;
        } else if constexpr (std::is_same_v<R, LauncherReply::UserPicture>) {
          // An oversized picture is ignored and the one already held stays.
          if (r.jpeg.size() > LauncherReply::maxImageBytes) return Change::ignored;
          userPicture_ = r.jpeg;
          return Change::lock;
        } else if constexpr (std::is_same_v<R, LauncherReply::TouchBarPreview>) {
          return preview(r);
        } else {
          return Change::ignored;
        }
      },
      static_cast<const LauncherReply::Cases&>(reply));
}

// Adds one page to the catalog being loaded. Pages of an older request fail the id test, so two
// loads never mix.
LauncherState::Change LauncherState::page(const LauncherReply::Page& page) {
  if (!matches(catalogID_, page.request)) return Change::ignored;
  if (page.items.size() > LauncherReply::pageSize) return Change::ignored;
  auto& target = incoming_ ? *incoming_ : items_;
  // The limit is tested before repeats are dropped, so a page may be refused whole even if some of
  // its items are already held.
  if (target.size() + page.items.size() > maxCatalog) return Change::ignored;
  for (const auto& item : page.items) {
    // The first item with an id wins and later repeats are skipped. `seen_` covers this load only,
    // since begin() clears it.
    if (seen_.insert(item.id).second) target.push_back(item);
  }
  if (page.last) {
    // The last page swaps the gathered catalog in at once and closes the request; a further page
    // with the same id is then ignored.
    if (incoming_) items_ = std::move(*incoming_);
    incoming_.reset();
    catalogID_.reset();
  }
  return Change::page;
}

LauncherState::Change LauncherState::completed(const protocol::Uuid& request) {
  // A Touch Bar press that succeeded has nothing to show, so it ends its wait and reports no
  // change.
  if (matches(touchBarRequest_, request)) {
    touchBarRequest_.reset();
    return Change::ignored;
  }
  // A selection ends only with its `selected`.
  if (pending_ && pending_->id == request && !isSelect(pending_)) {
    pending_.reset();
    return Change::completed;
  }
  return Change::ignored;
}

// Gives the failure to the request that caused it. A Touch Bar failure has its own error field and
// leaves `error_` alone; a failed command or catalog load sets `error_`. An id that belongs to
// none of the three is ignored.
LauncherState::Change LauncherState::failed(const LauncherReply::Failed& failed) {
  if (matches(touchBarRequest_, failed.request)) {
    touchBarRequest_.reset();
    touchBarError_ = failed.message;
    return Change::touchBar;
  }
  if (pending_ && pending_->id == failed.request) {
    pending_.reset();
    error_ = failed.message;
    return Change::failure;
  }
  if (matches(catalogID_, failed.request)) {
    catalogID_.reset();
    // The half-gathered catalog is dropped and the shown one stays. On a first load, the pages
    // that had already gone into `items_` stay too.
    incoming_.reset();
    error_ = failed.message;
    return Change::failure;
  }
  return Change::ignored;
}

LauncherState::Change LauncherState::preview(const LauncherReply::TouchBarPreview& preview) {
  if (preview.jpeg.size() > LauncherReply::maxImageBytes || preview.title.empty() ||
      protocol::graphemeCount(preview.title) > maxTabTitle) {
    return Change::ignored;
  }
  // Pruning happens only when a new title would grow a map that has reached the threshold; a fresh
  // picture for a known title just replaces the old one.
  if (tabPreviews_.size() >= previewsBeforePrune && !tabPreviews_.contains(preview.title)) {
    // Keep only the previews of tabs the mirrored bar still shows.
    std::unordered_set<std::string> shown;
    if (touchBar_) {
      for (const auto& item : touchBar_->items) {
        if (const auto* scrubber = std::get_if<protocol::TouchBarItem::Scrubber>(&item)) {
          for (const auto& button : scrubber->items) {
            if (button.title) shown.insert(*button.title);
          }
        }
      }
    }
    // Without a mirrored Touch Bar `shown` is empty and all previews go. If more tabs are shown
    // than the threshold, their previews all stay, so the threshold starts a pruning and is not a
    // hard limit.
    std::erase_if(tabPreviews_, [&](const auto& entry) { return !shown.contains(entry.first); });
  }
  tabPreviews_[preview.title] = preview.jpeg;
  return Change::touchBar;
}

// Finds items by name, in catalog order, and brings an app's windows along when the app itself
// matches. For "mail", an app named "Mail" is found, and so is its window "Inbox". A blank query
// returns the whole catalog.
std::vector<protocol::LaunchItem> LauncherState::filtered(std::string_view query) const {
  const auto needle = trimmed(query);
  if (needle.empty()) return items_;
  Containment contains(needle);
  // Two passes are needed because a window may stand before its owner in the catalog: the owners
  // that match must all be known before any window is judged.
  std::unordered_set<protocol::Uuid> apps;
  std::vector<bool> named(items_.size(), false);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    named[i] = contains.in(items_[i].name);
    // A window's id is left out, so a matching window does not bring in anything else.
    if (named[i] && items_[i].kind != protocol::LaunchItem::Kind::window) apps.insert(items_[i].id);
  }
  std::vector<protocol::LaunchItem> out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    if (named[i] || (item.owner && apps.contains(*item.owner))) out.push_back(item);
  }
  return out;
}

}  // namespace brimlock::phone
