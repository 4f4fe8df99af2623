#include "ModelState.h"

namespace tovrin {

void ModelState::setModel(AppModel *model)
{
    if (model == m_model)
        return;
    m_watch.clear();
    m_model = model;
    if (model)
        watchModel(*model);
    Q_EMIT modelChanged();
    refresh();
}

} // namespace tovrin
