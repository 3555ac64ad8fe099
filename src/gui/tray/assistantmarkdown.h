#pragma once

#include <QString>

namespace TWC::AssistantMarkdown {

// The assistant's answer as rich text for the tray: its Markdown rendered, raw HTML in it kept as
// literal text, and every image it references dropped, so that showing an answer fetches nothing.
[[nodiscard]] QString toHtml(const QString &markdown);

} // namespace TWC::AssistantMarkdown
