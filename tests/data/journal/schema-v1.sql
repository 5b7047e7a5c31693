-- A journal as the first version of the program left it: its tables and two documents.
CREATE TABLE documents ( id INTEGER PRIMARY KEY, serial TEXT NOT NULL, regnumber TEXT NOT NULL DEFAULT '', inn TEXT NOT NULL DEFAULT '', fd INTEGER NOT NULL, doc_time TEXT NOT NULL DEFAULT '', doc_type INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '', sign INTEGER NOT NULL DEFAULT 0, total INTEGER NOT NULL DEFAULT 0, cash INTEGER NOT NULL DEFAULT 0, electronic INTEGER NOT NULL DEFAULT 0, shift INTEGER NOT NULL DEFAULT 0, shift_number INTEGER NOT NULL DEFAULT 0, fiscal_sign TEXT NOT NULL DEFAULT '', items TEXT NOT NULL DEFAULT '', stored_at TEXT NOT NULL DEFAULT '', UNIQUE (serial, fd));
CREATE TABLE bodies ( id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE, json BLOB NOT NULL);
CREATE INDEX documents_time ON documents (serial, doc_time);
CREATE INDEX documents_all_time ON documents (doc_time);
CREATE INDEX documents_total ON documents (total);
CREATE INDEX documents_shift ON documents (shift, shift_number);
CREATE INDEX documents_sign ON documents (fiscal_sign);
INSERT INTO documents (id, serial, regnumber, inn, fd, doc_time, doc_type, name, sign, total, cash, electronic, shift, shift_number, fiscal_sign, items, stored_at) VALUES (1, '0491000000010203', '0000000001024815', '7700000000', 5, '2026-12-17T09:12:00', 3, 'КАССОВЫЙ ЧЕК', 1, 18090, 18090, 0, 3, 1, '1122334455', 'Хлеб Пшеничный
МОЛОКО 3,2% 1 л', '2026-12-17T09:13:00');
INSERT INTO bodies (id, json) VALUES (1, '{"data":{"docNumber":5,"docType":3,"fiscprops":[{"tag":1040,"value":5}]},"name":"КАССОВЫЙ ЧЕК","result":0}');
INSERT INTO documents (id, serial, regnumber, inn, fd, doc_time, doc_type, name, sign, total, cash, electronic, shift, shift_number, fiscal_sign, items, stored_at) VALUES (2, '0491000000010203', '0000000001024815', '7700000000', 6, '2026-12-17T09:40:00', 3, 'КАССОВЫЙ ЧЕК', 3, 42000, 42000, 0, 3, 2, '5544332211', 'Макулатура', '2026-12-17T09:41:00');
INSERT INTO bodies (id, json) VALUES (2, '{"data":{"docNumber":6,"docType":3,"fiscprops":[{"tag":1040,"value":6}]},"name":"КАССОВЫЙ ЧЕК","result":0}');
PRAGMA user_version = 1;
