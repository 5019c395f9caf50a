// CTreeCtrl, the headless tree model.
#include <algorithm>
#include <cstdint>
#include <string>

#include "vantor/win/controls.h"

// Each node owns its children through unique_ptr, and its address is its HTREEITEM. A node cannot
// be copied, so a handle always names exactly one node.
struct CTreeCtrl::Node {
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Frees the subtree one node at a time: each node goes without children,
  // so however deep the tree, the destructors do not recurse.
  ~Node() {
    // Moving the children out first leaves this node's own vector empty, so the member destructors
    // that run next have nothing to free.
    std::vector<std::unique_ptr<Node>> pending = std::move(children);
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      // Each popped node hands its children to the list and is destroyed at the end of the
      // iteration with no children, so its own destructor loop does nothing.
      for (auto& child : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }

  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  std::wstring text;
  DWORD_PTR data = 0;
  bool expanded = false;

  // The handle is just the node's address. Only Find checks it against the live set before the
  // address is followed.
  HTREEITEM Handle() const { return reinterpret_cast<HTREEITEM>(const_cast<Node*>(this)); }
  // Requires a parent, so it must not be called on the root. It scans the siblings linearly and
  // returns their count if this node is absent.
  size_t IndexInParent() const {
    const auto& siblings = parent->children;
    for (size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].get() == this) return i;
    }
    return siblings.size();
  }
};

CTreeCtrl::CTreeCtrl() : CTreeCtrl(nullptr) {}

// The root is a hidden sentinel. It is never in m_live and is reached only through TVI_ROOT or
// null.
CTreeCtrl::CTreeCtrl(CWnd* parent) : CWnd(parent), m_root(std::make_unique<Node>()) {
  m_root->expanded = true;  // the top level is always shown
}

CTreeCtrl::~CTreeCtrl() = default;

CTreeCtrl::Node* CTreeCtrl::Find(HTREEITEM item) const {
  // Both null and TVI_ROOT mean the hidden root, so callers that take a parent treat null as the
  // top level.
  if (item == TVI_ROOT || item == nullptr) return m_root.get();
  Node* node = reinterpret_cast<Node*>(item);
  // Only handles of live items are followed; anything else is unknown.
  return m_live.count(node) != 0 ? node : nullptr;
}

HTREEITEM CTreeCtrl::InsertItem(const wchar_t* text, HTREEITEM parent, HTREEITEM insertAfter) {
  if (parent == nullptr) parent = TVI_ROOT;
  Node* owner = Find(parent);
  if (owner == nullptr) return nullptr;
  auto node = std::make_unique<Node>();
  node->parent = owner;
  node->text = text != nullptr ? text : L"";
  // Appends by default. TVI_FIRST puts the item first. A live sibling under the same parent puts
  // it right after that sibling. An unknown handle, the root, or an item under another parent
  // falls back to appending.
  size_t at = owner->children.size();
  if (insertAfter == TVI_FIRST) {
    at = 0;
  } else if (insertAfter != TVI_LAST && insertAfter != nullptr) {
    Node* after = Find(insertAfter);
    if (after != nullptr && after != m_root.get() && after->parent == owner)
      at = after->IndexInParent() + 1;
  }
  Node* raw = node.get();
  owner->children.insert(owner->children.begin() + static_cast<std::ptrdiff_t>(at),
                         std::move(node));
  // The node is registered after insertion; until then Find would reject its handle.
  m_live.insert(raw);
  return raw->Handle();
}

// Walks with a list of its own rather than recursion, for trees of any depth.
void CTreeCtrl::Forget(Node* node) {
  // Must run before the subtree is erased: it reads each node's children, and it unregisters
  // addresses that will be freed and may be reused.
  std::vector<Node*> pending{node};
  while (!pending.empty()) {
    Node* next = pending.back();
    pending.pop_back();
    for (auto& child : next->children) pending.push_back(child.get());
    // A selection anywhere in the removed subtree is cleared.
    if (m_pSelected == next->Handle()) m_pSelected = nullptr;
    m_live.erase(next);
  }
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  Node* node = Find(item);
  if (node == nullptr) return FALSE;
  // Deleting the root (null or TVI_ROOT) removes every item but keeps the root itself.
  if (node == m_root.get()) {
    for (auto& child : node->children) Forget(child.get());
    node->children.clear();
    return TRUE;
  }
  Forget(node);
  auto& siblings = node->parent->children;
  // Erasing the unique_ptr destroys the whole subtree through Node's iterative destructor.
  siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(node->IndexInParent()));
  return TRUE;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT nCode) const {
  // These two codes ignore item entirely.
  if (nCode == TVGN_ROOT) return GetRootItem();
  if (nCode == TVGN_CARET) return m_pSelected;
  const Node* node = Find(item);
  if (node == nullptr) return nullptr;
  switch (nCode) {
    case TVGN_CHILD:
      return node->children.empty() ? nullptr : node->children.front()->Handle();
    case TVGN_PARENT:
      // Top-level items report no parent, because the root stays hidden.
      return node->parent != nullptr && node->parent != m_root.get() ? node->parent->Handle()
                                                                     : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      // Only the root has no parent, so it has no siblings.
      if (node->parent == nullptr) return nullptr;
      const auto& siblings = node->parent->children;
      const size_t i = node->IndexInParent();
      if (nCode == TVGN_NEXT) return i + 1 < siblings.size() ? siblings[i + 1]->Handle() : nullptr;
      return i > 0 ? siblings[i - 1]->Handle() : nullptr;
    }
    default:
      return nullptr;
  }
}

HTREEITEM CTreeCtrl::GetRootItem() const {
  return m_root->children.empty() ? nullptr : m_root->children.front()->Handle();
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  const Node* node = Find(item);
  return node != nullptr && !node->children.empty();
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  const Node* node = Find(item);
  // The root has no text. Unknown handles and the root both give an empty string.
  return node != nullptr && node != m_root.get() ? CString(node->text) : CString();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const wchar_t* text) {
  Node* node = Find(item);
  if (node == nullptr || node == m_root.get()) return FALSE;
  node->text = text != nullptr ? text : L"";
  return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  const Node* node = Find(item);
  // Unknown handles and the root return 0, which looks the same as stored data of 0.
  return node != nullptr && node != m_root.get() ? node->data : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  Node* node = Find(item);
  if (node == nullptr || node == m_root.get()) return FALSE;
  node->data = data;
  return TRUE;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT nCode) {
  Node* node = Find(item);
  if (node == nullptr || node == m_root.get()) return FALSE;
  // Only the low two bits choose the action; a value that matches none of the three returns FALSE
  // without changing anything.
  switch (nCode & 0x3u) {
    case TVE_EXPAND:
      node->expanded = true;
      return TRUE;
    case TVE_COLLAPSE:
      node->expanded = false;
      return TRUE;
    case TVE_TOGGLE:
      node->expanded = !node->expanded;
      return TRUE;
    default:
      return FALSE;
  }
}

int CTreeCtrl::SetItemHeight(int height) {
  const int previous = m_nItemHeight;
  // Heights below 1 become 1, so HitTest never divides by zero. For example, SetItemHeight(0)
  // stores 1.
  m_nItemHeight = std::max(height, 1);
  return previous;
}

// The rows in display order (each item, then its visible descendants), walked
// with a list of its own rather than recursion, for trees of any depth.
void CTreeCtrl::Visible(const Node& parent, std::vector<const Node*>& out) const {
  std::vector<const Node*> pending;
  auto pushChildren = [&pending](const Node& node) {
    // A collapsed node's children are hidden. The root is always expanded, so the top level always
    // shows.
    if (!node.expanded) return;
    // Children are pushed in reverse so the first child is popped first, which gives display
    // order. For example, expanded A with children A1 and A2, followed by B, gives A, A1, A2, B.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
      pending.push_back(it->get());
  };
  pushChildren(parent);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    out.push_back(node);
    pushChildren(*node);
  }
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL) const {
  const Node* node = Find(item);
  if (node == nullptr || node == m_root.get() || rect == nullptr) return FALSE;
  std::vector<const Node*> rows;
  Visible(*m_root, rows);
  // The row number is the position in the visible list; an item under a collapsed ancestor is not
  // found, and the call returns FALSE.
  const auto it = std::find(rows.begin(), rows.end(), node);
  if (it == rows.end()) return FALSE;
  RECT client;
  GetClientRect(&client);
  // Wide arithmetic: rows far down a tall layout lie beyond int, and are cut to it.
  const long long top = static_cast<long long>(it - rows.begin()) * m_nItemHeight;
  auto cut = [](long long v) { return static_cast<LONG>(std::min<long long>(v, INT32_MAX)); };
  *rect = RECT{0, cut(top), client.right, cut(top + m_nItemHeight)};
  return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(POINT pt, UINT* pFlags) const {
  RECT client;
  GetClientRect(&client);
  UINT flags = 0;
  // A point outside the client area gets only edge flags, and no item.
  if (pt.y < 0) flags |= TVHT_ABOVE;
  if (pt.y >= client.bottom) flags |= TVHT_BELOW;
  if (pt.x < 0) flags |= TVHT_TOLEFT;
  if (pt.x >= client.right) flags |= TVHT_TORIGHT;
  HTREEITEM hit = nullptr;
  if (flags == 0) {
    std::vector<const Node*> rows;
    Visible(*m_root, rows);
    // The point is inside the client area here, so pt.y is not negative. For example, y 45 with a
    // height of 20 gives row 2.
    const size_t row = static_cast<size_t>(pt.y / m_nItemHeight);
    if (row < rows.size()) {
      hit = rows[row]->Handle();
      flags = TVHT_ONITEM;
    } else {
      // Inside the client area but below the last visible row.
      flags = TVHT_NOWHERE;
    }
  }
  if (pFlags != nullptr) *pFlags = flags;
  return hit;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
  // Null clears the selection and counts as success.
  if (item == nullptr) {
    m_pSelected = nullptr;
    return TRUE;
  }
  const Node* node = Find(item);
  if (node == nullptr || node == m_root.get()) return FALSE;
  // The selection is stored as a handle, and Forget clears it when its item is deleted.
  m_pSelected = item;
  return TRUE;
}
