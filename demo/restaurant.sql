-- The demo restaurant Самовар: one point of sale with two halls, ten tables, a menu of sixty
-- dishes, three waiters, an open shift, a cash client and a regular guest with a discount card.
--
-- Load into an empty database after schema/pos_schema.sql and
-- schema/pos_schema_waiter.sql (the file sets explicit ids so that it fits only a fresh
-- schema). Waiters log in on the phone with the employee id and password:
--   1 Анна Смирнова 1111, 2 Иван Петров 2222, 3 Мария Козлова 3333.
-- Each statement ends with a semicolon at the end of its line.

-- The point of sale of this workstation: menu 1, service 10 %, both print switches on, the cash
-- client 1, the phone asks for the number of guests.
INSERT INTO s_automated_point (id, name, menuid, blockzerosale, servicepercent, printsubord, printorder, cashclientid, askguestcount) VALUES
  (1, 'Ресторан «Самовар»', 1, 0, 10, 1, 1, 1, 1);

INSERT INTO c_base (key_name, key_value) VALUES
  ('idap', '1'),
  ('lastLocUpdated', DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i:%s')),
  ('waiter_local_notification', '1');

-- The price list the POS sells from (1: the prices of the menu).
INSERT INTO s_config (`key`, value) VALUES
  ('price_type_pricelist', '1');

-- The workplace of the workstation of the cashier, the host passes workplace 1.
INSERT INTO t_workplace (id, workplaceid, name) VALUES
  (1, 1, 'Касса 1');

INSERT INTO s_employee (id, name, password) VALUES
  (1, 'Анна Смирнова', '1111'),
  (2, 'Иван Петров', '2222'),
  (3, 'Мария Козлова', '3333');

INSERT INTO t_employee_workplace (employeeid, workplaceid) VALUES
  (1, 1), (2, 1), (3, 1);

-- The shift of yesterday is closed, the one of today is open.
INSERT INTO d_changes (id, idautomated_point, dtopen, dtclosed, closed) VALUES
  (1, 1, DATE_SUB(CURDATE(), INTERVAL 14 HOUR), DATE_SUB(CURDATE(), INTERVAL 1 HOUR), 1),
  (2, 1, DATE_SUB(NOW(), INTERVAL 3 HOUR), NULL, 0);

-- Halls and tables. The own service percent of a table replaces that of the point, -1 means none.
INSERT INTO s_location (id, name, pointid) VALUES
  (1, 'Основной зал', 1),
  (2, 'Летняя веранда', 1);

INSERT INTO s_objects (id, name, locationid, servicepercent) VALUES
  (1, 'Стол 1', 1, -1),
  (2, 'Стол 2', 1, -1),
  (3, 'Стол 3', 1, -1),
  (4, 'Стол 4', 1, -1),
  (5, 'Стол 5', 1, -1),
  (6, 'Банкетный стол', 1, 15),
  (7, 'Веранда 1', 2, 5),
  (8, 'Веранда 2', 2, 5),
  (9, 'Веранда 3', 2, -1),
  (10, 'Веранда 4', 2, -1);

-- Item groups (top level: parentid 0, the drinks have sub-groups).
INSERT INTO s_items (id, name, parentid, isgroup, price, weight, measurement, i_useinmenu, i_printer, mark_deleted) VALUES
  (1, 'Салаты', 0, 1, NULL, NULL, NULL, 1, NULL, 0),
  (2, 'Супы', 0, 1, NULL, NULL, NULL, 1, NULL, 0),
  (3, 'Горячие блюда', 0, 1, NULL, NULL, NULL, 1, NULL, 0),
  (4, 'Гарниры', 0, 1, NULL, NULL, NULL, 1, NULL, 0),
  (5, 'Десерты', 0, 1, NULL, NULL, NULL, 1, NULL, 0),
  (6, 'Напитки', 0, 1, NULL, NULL, NULL, 1, NULL, 0),
  (7, 'Горячие напитки', 6, 1, NULL, NULL, NULL, 1, NULL, 0),
  (8, 'Холодные напитки', 6, 1, NULL, NULL, NULL, 1, NULL, 0),
  (9, 'Бар', 6, 1, NULL, NULL, NULL, 1, NULL, 0);

-- Dishes: price in roubles, weight in grams (millilitres for drinks), measurement 1 a portion and
-- 2 a glass, printer 1 the kitchen and 2 the bar.
INSERT INTO s_items (id, name, parentid, isgroup, price, weight, measurement, i_useinmenu, i_printer, mark_deleted) VALUES
  (10, 'Цезарь с курицей', 1, 0, 450, 250, 1, 1, 1, 0),
  (11, 'Греческий салат', 1, 0, 390, 230, 1, 1, 1, 0),
  (12, 'Оливье', 1, 0, 320, 220, 1, 1, 1, 0),
  (13, 'Винегрет', 1, 0, 250, 200, 1, 1, 1, 0),
  (14, 'Сельдь под шубой', 1, 0, 340, 250, 1, 1, 1, 0),
  (15, 'Салат из свежих овощей', 1, 0, 290, 220, 1, 1, 1, 0),
  (16, 'Тёплый салат с говядиной', 1, 0, 520, 240, 1, 1, 1, 0),
  (17, 'Крабовый салат', 1, 0, 360, 220, 1, 1, 1, 0),
  (18, 'Борщ со сметаной', 2, 0, 380, 350, 1, 1, 1, 0),
  (19, 'Солянка мясная', 2, 0, 420, 350, 1, 1, 1, 0),
  (20, 'Уха по-фински', 2, 0, 480, 350, 1, 1, 1, 0),
  (21, 'Щи из квашеной капусты', 2, 0, 330, 350, 1, 1, 1, 0),
  (22, 'Куриный суп с лапшой', 2, 0, 290, 300, 1, 1, 1, 0),
  (23, 'Грибной крем-суп', 2, 0, 360, 300, 1, 1, 1, 0),
  (24, 'Окрошка на квасе', 2, 0, 350, 350, 1, 1, 1, 0),
  (25, 'Пельмени домашние', 3, 0, 420, 300, 1, 1, 1, 0),
  (26, 'Вареники с картофелем', 3, 0, 360, 300, 1, 1, 1, 0),
  (27, 'Бефстроганов', 3, 0, 590, 250, 1, 1, 1, 0),
  (28, 'Котлета по-киевски', 3, 0, 540, 250, 1, 1, 1, 0),
  (29, 'Шашлык из свинины', 3, 0, 650, 250, 1, 1, 1, 0),
  (30, 'Шашлык из курицы', 3, 0, 520, 250, 1, 1, 1, 0),
  (31, 'Стейк из сёмги', 3, 0, 890, 200, 1, 1, 1, 0),
  (32, 'Судак запечённый', 3, 0, 720, 250, 1, 1, 1, 0),
  (33, 'Плов с бараниной', 3, 0, 560, 350, 1, 1, 1, 0),
  (34, 'Голубцы', 3, 0, 450, 300, 1, 1, 1, 0),
  (35, 'Жаркое по-домашнему', 3, 0, 520, 350, 1, 1, 1, 0),
  (36, 'Блины с мясом', 3, 0, 390, 250, 1, 1, 1, 0),
  (37, 'Картофель фри', 4, 0, 220, 150, 1, 1, 1, 0),
  (38, 'Картофельное пюре', 4, 0, 180, 200, 1, 1, 1, 0),
  (39, 'Гречка с маслом', 4, 0, 160, 200, 1, 1, 1, 0),
  (40, 'Рис отварной', 4, 0, 160, 200, 1, 1, 1, 0),
  (41, 'Овощи гриль', 4, 0, 290, 200, 1, 1, 1, 0),
  (42, 'Картофель по-деревенски', 4, 0, 230, 200, 1, 1, 1, 0),
  (43, 'Медовик', 5, 0, 320, 150, 1, 1, 1, 0),
  (44, 'Наполеон', 5, 0, 320, 150, 1, 1, 1, 0),
  (45, 'Сырники со сметаной', 5, 0, 340, 200, 1, 1, 1, 0),
  (46, 'Блины со сгущёнкой', 5, 0, 280, 200, 1, 1, 1, 0),
  (47, 'Чизкейк Нью-Йорк', 5, 0, 390, 150, 1, 1, 1, 0),
  (48, 'Мороженое пломбир', 5, 0, 220, 150, 1, 1, 1, 0),
  (49, 'Тирамису', 5, 0, 410, 150, 1, 1, 1, 0),
  (50, 'Чай чёрный', 7, 0, 180, 500, 2, 1, 2, 0),
  (51, 'Чай зелёный', 7, 0, 180, 500, 2, 1, 2, 0),
  (52, 'Чай с облепихой', 7, 0, 260, 500, 2, 1, 2, 0),
  (53, 'Американо', 7, 0, 190, 200, 2, 1, 2, 0),
  (54, 'Капучино', 7, 0, 240, 250, 2, 1, 2, 0),
  (55, 'Латте', 7, 0, 260, 300, 2, 1, 2, 0),
  (56, 'Эспрессо', 7, 0, 169.5, 40, 2, 1, 2, 0),
  (57, 'Какао', 7, 0, 220, 250, 2, 1, 2, 0),
  (58, 'Морс клюквенный', 8, 0, 190, 300, 2, 1, 2, 0),
  (59, 'Квас домашний', 8, 0, 170, 500, 2, 1, 2, 0),
  (60, 'Компот из сухофруктов', 8, 0, 150, 300, 2, 1, 2, 0),
  (61, 'Лимонад «Тархун»', 8, 0, 250, 400, 2, 1, 2, 0),
  (62, 'Сок апельсиновый', 8, 0, 230, 250, 2, 1, 2, 0),
  (63, 'Вода минеральная', 8, 0, 159.9, 500, 2, 1, 2, 0),
  (64, 'Водка «Белуга», 50 мл', 9, 0, 390, 50, 2, 1, 2, 0),
  (65, 'Коньяк армянский, 50 мл', 9, 0, 450, 50, 2, 1, 2, 0),
  (66, 'Пиво светлое, 0,5 л', 9, 0, 320, 500, 2, 1, 2, 0),
  (67, 'Вино красное, бокал', 9, 0, 420, 150, 2, 1, 2, 0),
  (68, 'Вино белое, бокал', 9, 0, 420, 150, 2, 1, 2, 0),
  (69, 'Медовуха', 9, 0, 290, 300, 2, 1, 2, 0);

-- Menu 1 of the point: every group and dish, entry id = 1000 + item id, the same tree, prices
-- and printers as the items.
INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price, printer)
  SELECT 1000 + id, 1, id, IF(parentid > 0, 1000 + parentid, 0), isgroup, name, price, i_printer
  FROM s_items ORDER BY id;

-- The kitchen has run out of fish soup, the okroshka stop was lifted.
INSERT INTO s_stop_list (menu_item_id, apid, mark_deleted) VALUES
  (20, 1, 0),
  (24, 1, 1);

-- Standard notes for the order lines (itemid -1 is a note the POS keeps but hides).
INSERT INTO s_note (itemid, name) VALUES
  (0, 'Без лука'),
  (0, 'Без соли'),
  (0, 'Поострее'),
  (0, 'Подать позже'),
  (0, 'Подать одновременно'),
  (0, 'Аллергия на орехи'),
  (29, 'Хорошо прожарить'),
  (54, 'На растительном молоке'),
  (-1, 'Без сметаны (старое)');

-- Clients: the cash client of the point and a regular guest with a discount card.
INSERT INTO s_clients (id, name, parentid, isgroup, mark_deleted, search_client_name, discount) VALUES
  (1, 'Гость', 0, 0, 0, 'ГОСТЬ', 0),
  (2, 'Ольга Васильева', 0, 0, 0, 'ВАСИЛЬЕВА ОЛЬГА 79161234567', 0);

-- The card: 10 % off every line, the service percent of the point, at this point, any day and time.
INSERT INTO s_discount (id, name, percentvalue, servicepercent, usePositionDiscount, useserviceincafe, usediscountsincafe) VALUES
  (1, 'Карта постоянного гостя', 10, -1, 0, 1, 1);

INSERT INTO t_discount_clients (discountid, clientid) VALUES
  (1, 2);

INSERT INTO t_discount_ap (discountid, apid) VALUES
  (1, 1);
