// Menu and reference data: the dish tree of the current point, its standard notes, the
// measurement of an item, the point's menu id and the price-list type.
//
// The current point is the c_base key idap, found inside each statement; the statements are sent
// exactly as the POS database has always received them.

#include <string>

#include "api/JsonRows.h"
#include "api/MenuStatements.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"

namespace {

const char* const kPointMenuSql =
    "select menuid from s_automated_point where id in (select key_value from c_base where "
    "key_name = 'idap')";

// The items for use in a menu that the point's stop list does not stop, groups first.
const char* const kItemDishesSql =
    "select coalesce(s_items.weight, 0) as weight, s_items.id as itemid, s_items.id, "
    "coalesce(s_items.parentid, 0) as parentid, s_items.isgroup,  s_items.name, 0 as "
    "menuid,coalesce(price, 0) as price,coalesce(dt.id, 0) as id_discount,(select "
    "s_automated_point.blockzerosale from c_base inner join  s_automated_point on "
    "(s_automated_point.id = c_base.key_value) where upper(c_base.key_name) = upper('idap')) as  "
    "blockzerosale from s_items left join t_discount_items dt on dt.itemid = s_items.id left join "
    "s_stop_list sl on sl.menu_item_id = s_items.id and sl.apid = (select  s_automated_point.id "
    "from c_base inner join s_automated_point on (s_automated_point.id = c_base.key_value) where  "
    "upper(c_base.key_name) = upper('idap')) where ((sl.mark_deleted = 1) or (sl.id is null)) and "
    "(s_items.i_useinmenu = 1) and s_items.parentid is not null and s_items.name is not null and "
    "s_items.name != 'NULL' and s_items.mark_deleted = 0 order by isgroup desc, name";

const char* const kMeasurementSql = "select measurement from .s_items where id = :id;";

const char* const kNotesSql = "select itemid, name from s_note where itemid != -1;";

const char* const kPriceListTypeSql =
    "select CAST(s_config.value AS CHAR CHARACTER SET utf8) as value from s_config where "
    "s_config.key = 'price_type_pricelist' ;";

const TKeyColumns kDishEntry = {
    {"id", "id"},
    {"itemid", "itemid"},
    {"parentid", "parentid"},
    {"isgroup", "isgroup"},
    {"menuid", "menuid"},
    {"price", "price"},
    {"name", "name"},
    {"blockzerosale", "blockzerosale"},
    {"weight", "weight"},
    {"idDiscount", "id_discount"},
};

const TKeyColumns kNoteEntry = {{"item", "name"}, {"itemid", "itemid"}};

// The menu id of the current point; 0 when there is no current point (or its menuid is NULL).
// Errors reach the caller.
int GetCurrentMenuId() {
  TQueryHandle query = TakeQuery(kPointMenuSql);
  query->open();
  if (query->recordCount() == 0) {
    return 0;
  }
  return static_cast<int>(query->field("menuid").asInteger());
}

}  // namespace

TWireObject TServerWaiterClass::GetDishInfo() {
  TOnScopeExit closeSession([] { CloseSession(); });
  return ReadList("", kDishEntry, "DishListCount", "DishList", "Ошибка при получении меню ",
                  [](platform::db::Query& aQuery) {
                    aQuery.setSql(GetCurrentMenuId() > 0 ? kMenuDishesSql : kItemDishesSql);
                  });
}

int TServerWaiterClass::getMenuId() { return TQueryHelper::getValue(kPointMenuSql, "menuid"); }

int TServerWaiterClass::GetMeasurement(int aSitemId) {
  return TQueryHelper::getValue(kMeasurementSql, "measurement", {{"id", std::to_string(aSitemId)}});
}

TWireObject TServerWaiterClass::GetBaseNote() {
  TOnScopeExit closeSession([] { CloseSession(); });
  // Errors go to the frame: no partial answer is ever sent.
  TWireList notes("NoteCount", "NoteList", kNoteEntry);
  TQueryHandle query = TakeQuery(kNotesSql);
  query->open();
  notes.Begin(*query);
  notes.AppendRows(*query);
  return notes.Finish();
}

std::string TServerWaiterClass::GetTypePriceList() {
  const std::string type = std::to_string(TQueryHelper::getValue(kPriceListTypeSql, "value"));
  return type == "-1" ? std::string() : type;
}
