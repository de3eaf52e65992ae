#pragma once
// The menu statement of GetDishInfo, shared with the benchmark that measures it against the bare
// statement (both must send the very same text).

// The entries of the point's menu, one per distinct (isgroup, name), groups first.
inline constexpr const char* kMenuDishesSql =
    "select coalesce(s_items.weight, 0) as weight, t_menu_items.itemid, t_menu_items.id, "
    "t_menu_items.parentid, t_menu_items.isgroup, t_menu_items.name, t_menu_items.menuid, "
    "coalesce(dt.id, 0) as id_discount, coalesce(t_menu_items.price, 0) as price, (select "
    "s_automated_point.blockzerosale from c_base inner join s_automated_point on "
    "(s_automated_point.id = c_base.key_value) where upper(c_base.key_name) =  upper('idap')) as "
    "blockzerosale from t_menu_items left join t_discount_items dt on dt.itemid = "
    "t_menu_items.itemid join s_items on s_items.id = t_menu_items.itemid where "
    "t_menu_items.menuid in (select menuid from s_automated_point where id in (select key_value "
    "from c_base where key_name = 'idap')) and (select menuid from s_automated_point where id in "
    "(select key_value from c_base where key_name = 'idap')) > 0 and s_items.mark_deleted = 0 "
    "group by isgroup desc, name";
